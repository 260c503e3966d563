// A request for the generic message dialog, the look the main window gives
// it, and the maker that builds the dialog object. The control library's
// generic dialog is the maker; without one no dialog is made.
#pragma once

#include <functional>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CGlobalPopupController;
class COrbDialog;

struct CommonDlgRequest {
  CString message;
  // 0 OK and Cancel, 1 OK only, any other value the dialog's button layout
  // (negative as 0).
  int type = -1;
  int width = -1;  // unscaled pixels; negative: 400
  CString icon;    // relative image path, e.g. "image/common_ico_error.png"
  CString heading;
  CString attention;
  CString extra;
  CString extraTail;  // kept whole after `extra`, which is shortened to fit
  CString title;      // empty: the text of "IDS_APP_NAME"
  int singleDialogId = -1;
  int useSingleDialogId = 0;
  int modeless = 0;
  int timer = 0;  // the countdown dialog
  int countdownSeconds = 0;
  int countdownCommand = 0;  // the button the countdown presses
};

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
    std::function<COrbDialog*(const CommonDlgRequest& request, const CommonDialogLook& look,
                              CGlobalPopupController* host)>;

namespace CommonDialogs {

void SetMaker(CommonDialogMaker maker);
// A copy of the maker in place; empty without one.
CommonDialogMaker Maker();

}  // namespace CommonDialogs
