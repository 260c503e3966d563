// Message boxes. The user interface installs the presenter that draws them;
// without one the layer is headless and records each box, answering the
// default button (the second with MB_DEFBUTTON2: No of Yes and No, Cancel of
// OK and Cancel).
#pragma once

#include <string>
#include <vector>

#include "Platform/Window/Messages.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define MB_DEFBUTTON2 0x00000100u

// Shows the box modally and answers the button pressed.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace Platform {

class MessageBoxPresenter {
 public:
  virtual ~MessageBoxPresenter() = default;
  virtual int Show(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) = 0;
};

// Not owned; null restores the headless presenter.
void SetMessageBoxPresenter(MessageBoxPresenter* presenter);

namespace Headless {

struct ShownMessageBox {
  std::u16string text;
  std::u16string caption;
  UINT type;
};

// The boxes shown headless since the last call, oldest first.
std::vector<ShownMessageBox> TakeMessageBoxes();

}  // namespace Headless
}  // namespace Platform
