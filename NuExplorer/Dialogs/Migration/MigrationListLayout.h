// Where the migration dialog writes its folder pairs: each path's rows in
// the path column, the separators between pairs, the frame around the list,
// the buttons' top and the dialog's height. Pixels at the given scale.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "Platform/MFC/CString.h"

struct MigrationListLayout {
  struct Pair {
    int labelY = 0;         // the "내 컴퓨터" label and the local path
    int localRows = 0;
    int serverY = 0;        // the "Quillet" label and the server path
    int serverRows = 0;
    int separatorY = -1;    // -1 after the last pair
  };
  int columnX = 0;
  int columnWidth = 0;
  std::vector<Pair> pairs;
  // The rounded frame around the list.
  int frameX = 0, frameY = 0, frameWidth = 0, frameHeight = 0;
  int buttonsY = 0;
  int dialogHeight = 0;
};

// The width of a text on one unbounded line in the path font.
using MeasureTextWidth = std::function<float(const CString&)>;

// Nothing to lay out for an empty list: no pair, a zero frame and buttons.
MigrationListLayout LayOutMigrationList(const std::vector<std::pair<CString, CString>>& folders, float scale,
                                        int languageIndex, const MeasureTextWidth& measure);
