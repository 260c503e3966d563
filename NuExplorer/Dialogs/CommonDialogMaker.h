// The look the main window gives a generic message dialog, and the maker
// that builds the dialog object from a request: the control library's
// generic (or countdown) dialog unless a test puts another in place.
#pragma once

#include <functional>
#include <vector>

#include "controls/OrbCommonDlgRequest.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CGlobalPopupController;
class COrbDialog;


// What the main window resolves for every dialog: the theme's scale and
// colours (COLORREF), the caption, the width and height, and the buttons of
// type 0 and 1 (text and command; empty for other types, which are the
// dialog's own layout).
struct CommonDialogLook {
  float scale = 1.0f;
  bool dark = false;
  COLORREF background = 0xFFFFFF;
  COLORREF text = 0x000000;
  COLORREF third = 0x7B7B7B;
  COLORREF fourth = 0xF4F4F4;
  CString caption;
  int width = 400;
  int height = 166;
  int buttonLayout = 0;
  struct Button {
    CString text;
    int command = 0;
  };
  std::vector<Button> buttons;
};

// Builds the dialog on the heap with `host` as its popup controller; null
// when none can be made. Any thread.
using CommonDialogMaker =
    std::function<COrbDialog*(const OrbCommonDlgRequest& request, const CommonDialogLook& look,
                              CGlobalPopupController* host)>;

namespace CommonDialogs {

// The generic dialog of the request (the countdown dialog with UseTimer),
// given the look and the host.
COrbDialog* MakeGenericDialog(const OrbCommonDlgRequest& request, const CommonDialogLook& look,
                              CGlobalPopupController* host);
// Null puts the generic dialog back.
void SetMaker(CommonDialogMaker maker);
// A copy of the maker in place.
CommonDialogMaker Maker();

}  // namespace CommonDialogs
