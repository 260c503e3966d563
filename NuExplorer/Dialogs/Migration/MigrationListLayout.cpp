/*
 * Walks the folder pairs with one running y, giving a path as many 17-unit rows as its measured
 * width needs. The frame's height, the buttons' top and the dialog's height all follow from where
 * that walk ends.
 */
#include "NuExplorer/Dialogs/Migration/MigrationListLayout.h"

namespace {

int Scaled(double length, float scale) { return static_cast<int>(length * scale); }

}  // namespace

MigrationListLayout LayOutMigrationList(const std::vector<std::pair<CString, CString>>& folders, float scale,
                                        int languageIndex, const MeasureTextWidth& measure) {
  MigrationListLayout out;
  const int shift = languageIndex != 0 ? Scaled(35, scale) : 0;
  out.columnX = Scaled(125, scale) + shift;
  out.columnWidth = Scaled(352, scale) - shift;
  if (folders.empty()) return out;
  const float column = static_cast<float>(out.columnWidth);
  // The cut quotient plus one means a path exactly as wide as the column takes two rows: 352 / 352
  // + 1.
  auto rows = [&](const CString& text) { return static_cast<int>(measure(text) / column) + 1; };

  int y = Scaled(280, scale);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    MigrationListLayout::Pair pair;
    pair.labelY = y;
    pair.localRows = rows(folders[i].first);
    y += Scaled(pair.localRows * 17, scale);
    pair.serverY = y;
    pair.serverRows = rows(folders[i].second);
    y += Scaled(pair.serverRows * 17, scale) + Scaled(11, scale);
    if (i + 1 < folders.size()) pair.separatorY = y;
    y += Scaled(13, scale);
    out.pairs.push_back(pair);
  }
  out.frameX = Scaled(38, scale);
  out.frameY = Scaled(267, scale);
  out.frameWidth = Scaled(464, scale);
  // Subtracting 280, not the frame's own 267, ends the frame 13 above y: 267 + 58 = 325 for y =
  // 338.
  out.frameHeight = y - Scaled(280, scale);
  y += Scaled(30, scale);
  out.buttonsY = y;
  out.dialogHeight = y + Scaled(90, scale);
  return out;
}
