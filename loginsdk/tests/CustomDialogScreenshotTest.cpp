// Both message dialogs on a virtual X display, answered from inside their
// modal loop: the body, its frame and the OK button's fill read back from
// the screen, saved as "message-dialog-custom-x11.png" and
// "message-dialog-pop-x11.png".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DialogDriver.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "SdkTestSupport.h"
#include "loginsdk/CustomDialog.h"
#include "loginsdk/KelmoPopDlg.h"

using LoginSDK::CustomDialog;

namespace {

// ShowModal does not return until the dialog is answered, so the screen is read in a callback that
// is registered beforehand and ends with the click on OK.
TEST(CustomDialogScreenshot, BothVariantsOnTheXDisplay) {
  X11Test::Desktop desktop(900, 900);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  Display* display = desktop.display();
  sdktest::WindowSdk sdk;

  struct Case {
    bool pop;
    const char* file;
    COLORREF okFill;
    int okInset;  // from the OK button's left edge, clear of its corner
  };
  // The colours are COLORREF values, with blue in the highest of the three bytes: 0x00FB7E15 is
  // red 21, green 126, blue 251.
  const Case cases[] = {{false, "message-dialog-custom-x11.png", 0x00FB7E15, 3},
                        {true, "message-dialog-pop-x11.png", 0x00FF8D11, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    sdktest::DialogOwner owner(20, 20, 560, 700);
    std::unique_ptr<CustomDialog> dialog = c.pop ? std::make_unique<LoginSDK::KelmoPopDlg>(owner.Handle())
                                                 : std::make_unique<CustomDialog>(owner.Handle());
    dialog->SetMessage(u"Your sign-in session has expired. Please sign in again.");
    Platform::Pixels shot;
    RECT ok{};
    bool shotTaken = false;
    owner.WhenShown([&] {
      HWND hwnd = dialog->GetHwnd();
      // The dialog and its buttons are separate windows, and each has to paint before the screen
      // is read.
      UpdateWindow(hwnd);
      for (int id : {CustomDialog::kOkId, CustomDialog::kCloseId, CustomDialog::kCancelId})
        UpdateWindow(GetDlgItem(hwnd, id));
      HWND okButton = GetDlgItem(hwnd, CustomDialog::kOkId);
      GetWindowRect(okButton, &ok);
      // The two corners are mapped as two points, from the screen to the dialog.
      MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&ok), 2);
      shotTaken = X11Test::ReadWindow(display, hwnd, &shot);
      // Must come last, since it ends the modal loop and with it the window that is read.
      SendMessageW(okButton, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(dialog->ShowModal(true), IDOK);
    // Checked out here on purpose: an ASSERT failing inside the callback would return before the
    // click and leave the dialog open.
    ASSERT_TRUE(shotTaken);
    EXPECT_TRUE(Platform::SavePng(shot, c.file));
    EXPECT_EQ(shot.At(0, 0), 0x00BABABAu) << "the frame";
    EXPECT_EQ(shot.At(shot.width / 2, 8), 0x00FFFFFFu) << "the body";
    EXPECT_EQ(shot.At(ok.left + c.okInset, (ok.top + ok.bottom) / 2), c.okFill) << "the OK button";
  }
}

}  // namespace
