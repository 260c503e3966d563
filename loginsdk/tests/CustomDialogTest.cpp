// The message dialogs on the headless window layer, answered from inside
// their modal loop: size and row format of the message, the buttons of
// both variants and what ends the dialog, and the recentring after a DPI
// change.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "DialogDriver.h"
#include "Platform/Dialog.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window.h"
#include "SdkTestSupport.h"
#include "loginsdk/CustomDialog.h"
#include "loginsdk/KelmoPopDlg.h"
#include "loginsdk/SdkConfiguration.h"

using LoginSDK::CustomDialog;
using LoginSDK::KelmoPopDlg;
using LoginSDK::SdkConfiguration;

namespace {

// Fits on one row in both variants, while kLong below needs several at each DPI tested.
const std::u16string kShort = u"Saved.";
const std::u16string kLong =
    u"The session of this account has ended on another device. Please sign in again to go on working with your "
    u"files, or ask the administrator of your company when this keeps happening. Files you changed while the "
    u"session was gone stay on this computer and are uploaded as soon as you are signed in again, so nothing of "
    u"your work is lost in the meantime.";

enum class Kind { Custom, Pop };

// Both variants are handled through the base class, so one table of cases can cover them.
std::unique_ptr<CustomDialog> MakeDialog(Kind kind, HWND owner) {
  if (kind == Kind::Pop) return std::make_unique<KelmoPopDlg>(owner);
  return std::make_unique<CustomDialog>(owner);
}

// GetWindowRect answers in screen coordinates; mapping both corners gives the place within the
// dialog's client area, which is what the layout is stated in.
RECT ChildRect(HWND dialog, int id) {
  HWND child = GetDlgItem(dialog, id);
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

POINT Centre(const RECT& rect) { return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}; }
// RECT and POINT have no comparison of their own; as arrays EXPECT_EQ can compare them and print
// the values on a failure.
std::array<LONG, 4> R(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
std::array<LONG, 2> P(const POINT& p) { return {p.x, p.y}; }

class CustomDialogTest : public ::testing::Test {
 protected:
  // The SDK configuration and the headless DPI outlive a test, so both are put back for the next
  // one.
  void TearDown() override {
    sdk.Configure();
    Platform::Headless::SetDpi(96);
  }
  // Expected lengths go through the SDK's own scaling, so one set of numbers serves every DPI in
  // the tables.
  int S(HWND owner, int length) { return SdkConfiguration::GetInstance().Scale(owner, length); }

  sdktest::WindowSdk sdk;
};

TEST_F(CustomDialogTest, OneRowIsSingleLineAndALongMessageWrapsIntoATallerDialog) {
  struct Case {
    Kind kind;
    UINT dpi;
    const std::u16string* message;
    bool wraps;
    // What the dialog's width falls short of the owner's, before scaling: with an owner 600 wide
    // at 96 DPI the first look is 480 wide and the newer one 560.
    int margin;
    bool singleLine;  // DT_SINGLELINE in the message format
  };
  const Case cases[] = {
      {Kind::Custom, 96, &kShort, false, 120, true}, {Kind::Custom, 96, &kLong, true, 120, false},
      {Kind::Custom, 144, &kShort, false, 120, true}, {Kind::Custom, 144, &kLong, true, 120, false},
      // The newer look's body font is taller than the one-row limit.
      {Kind::Pop, 96, &kShort, false, 40, false}, {Kind::Pop, 96, &kLong, true, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " dpi " << c.dpi << " wraps " << c.wraps);
    // Set before the owner is created, so that both windows come up at this DPI.
    sdktest::DisplayDpi dpi(c.dpi);
    sdktest::DialogOwner owner(100, 50, 600, 700);
    auto dialog = MakeDialog(c.kind, owner.Handle());
    dialog->SetMessage(*c.message);
    // The callback copies what it sees into these, since the window is gone once ShowModal has
    // returned.
    UINT format = 0;
    RECT shown{};
    // Starts as true, so that the check below fails if the callback never ran.
    bool cancelVisible = true;
    owner.WhenShown([&] {
      HWND hwnd = dialog->GetHwnd();
      ASSERT_NE(hwnd, nullptr);
      format = dialog->GetMessageFormat();
      GetWindowRect(hwnd, &shown);
      cancelVisible = IsWindowVisible(GetDlgItem(hwnd, CustomDialog::kCancelId));
      SendMessageW(GetDlgItem(hwnd, CustomDialog::kOkId), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(dialog->ShowModal(false), IDOK);
    EXPECT_EQ(dialog->GetHwnd(), nullptr);
    EXPECT_FALSE(cancelVisible);
    const int height = shown.bottom - shown.top;
    EXPECT_EQ(shown.right - shown.left, 600 - S(owner.Handle(), c.margin));
    EXPECT_EQ((format & DT_SINGLELINE) != 0, c.singleLine);
    EXPECT_TRUE(format & DT_WORDBREAK);
    // 190 is the height for a message of one row; only a wrapped message makes the dialog grow
    // beyond it.
    if (c.wraps) EXPECT_GT(height, S(owner.Handle(), 190));
    else EXPECT_EQ(height, S(owner.Handle(), 190));
    // Centred over the owner.
    EXPECT_EQ(Centre(shown).x, 100 + 300);
    // One pixel of tolerance, since an odd height cannot be centred exactly in whole pixels.
    EXPECT_NEAR(Centre(shown).y, 50 + 350, 1);
  }
}

TEST_F(CustomDialogTest, ButtonsOfBothVariantsAndWhatEndsTheDialog) {
  struct Case {
    Kind kind;
    bool twoButtons;
    int clicked;
    INT_PTR result;
  };
  // OK is the only button that yields IDOK; the cancel button and the close button both yield
  // IDCANCEL, in either variant.
  const Case cases[] = {
      {Kind::Custom, false, CustomDialog::kOkId, IDOK},     {Kind::Custom, false, CustomDialog::kCloseId, IDCANCEL},
      {Kind::Custom, true, CustomDialog::kOkId, IDOK},      {Kind::Custom, true, CustomDialog::kCancelId, IDCANCEL},
      {Kind::Custom, true, CustomDialog::kCloseId, IDCANCEL}, {Kind::Pop, false, CustomDialog::kOkId, IDOK},
      {Kind::Pop, true, CustomDialog::kCancelId, IDCANCEL}, {Kind::Pop, false, CustomDialog::kCloseId, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " two " << c.twoButtons << " click "
                                    << c.clicked);
    sdktest::DialogOwner owner(0, 0, 500, 600);
    HWND o = owner.Handle();
    auto dialog = MakeDialog(c.kind, o);
    dialog->SetMessage(kShort);
    RECT client{}, ok{}, cancel{}, close{};
    bool cancelVisible = false;
    std::u16string okText, cancelText;
    owner.WhenShown([&] {
      HWND hwnd = dialog->GetHwnd();
      GetClientRect(hwnd, &client);
      ok = ChildRect(hwnd, CustomDialog::kOkId);
      cancel = ChildRect(hwnd, CustomDialog::kCancelId);
      close = ChildRect(hwnd, CustomDialog::kCloseId);
      cancelVisible = IsWindowVisible(GetDlgItem(hwnd, CustomDialog::kCancelId));
      okText = dialog->GetOkText();
      cancelText = dialog->GetCancelText();
      // Escape and the frame's close ask for IDCANCEL, which is no button here.
      SendMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
      // Had the command ended the dialog, the handle would be null here and the click below would
      // have no target.
      ASSERT_NE(dialog->GetHwnd(), nullptr);
      SendMessageW(GetDlgItem(hwnd, c.clicked), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(dialog->ShowModal(c.twoButtons), c.result);
    EXPECT_EQ(cancelVisible, c.twoButtons);
    EXPECT_EQ(okText, u"OK");
    EXPECT_EQ(cancelText, u"Cancel");
    EXPECT_TRUE(sdk.boxes.Shown().empty());
    // The close button is 27 wide but only 25 high, as it reaches from 2 to 27 below the top. In a
    // client area 380 wide it would run from 351 to 378.
    EXPECT_EQ(R(close), R(RECT{client.right - 2 - 27, 2, client.right - 2, 27}));
    if (c.kind == Kind::Custom) {
      // A strip 36 high with 20 left free on three sides. A single OK button fills it; with two
      // buttons OK takes 115 at its left end and Cancel 115 at its right end.
      const RECT wide{20, client.bottom - 56, client.right - 20, client.bottom - 20};
      if (c.twoButtons) {
        EXPECT_EQ(R(ok), R(RECT{20, wide.top, 20 + 115, wide.bottom}));
        EXPECT_EQ(R(cancel), R(RECT{client.right - 20 - 115, wide.top, client.right - 20, wide.bottom}));
      } else {
        EXPECT_EQ(R(ok), R(wide));
      }
    } else {
      // In the newer look OK keeps its place, 76 wide and 40 high, with one button or two. Cancel
      // is added at its left with the same width and a gap of 10: from 86 to 10 before the left
      // edge of OK.
      EXPECT_EQ(R(ok), R(RECT{client.right - 96, client.bottom - 60, client.right - 20, client.bottom - 20}));
      if (c.twoButtons) {
        EXPECT_EQ(R(cancel), R(RECT{ok.left - 86, ok.top, ok.left - 10, ok.bottom}));
      }
    }
  }
}

TEST_F(CustomDialogTest, TheCloseButtonsPixelsReachFromTopPlusTwoToTopPlusTwentySeven) {
  for (UINT dpiValue : {96u, 144u}) {
    SCOPED_TRACE(dpiValue);
    sdktest::DisplayDpi dpi(dpiValue);
    sdktest::DialogOwner owner(0, 0, 500, 600);
    CustomDialog dialog(owner.Handle());
    dialog.SetMessage(kShort);
    RECT client{}, close{};
    Platform::Pixels pixels;
    bool captured = false;
    owner.WhenShown([&] {
      HWND hwnd = dialog.GetHwnd();
      GetClientRect(hwnd, &client);
      close = ChildRect(hwnd, CustomDialog::kCloseId);
      HWND button = GetDlgItem(hwnd, CustomDialog::kCloseId);
      // Paints the button now, so that the capture does not depend on when its paint message would
      // be handled.
      UpdateWindow(button);
      captured = Platform::CaptureWindow(button, false, &pixels);
      SendMessageW(GetDlgItem(hwnd, CustomDialog::kOkId), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(dialog.ShowModal(false), IDOK);
    const int two = S(owner.Handle(), 2), twentySeven = S(owner.Handle(), 27);
    // Both edges are scaled from the top of the client area, and the bottom one is not an offset
    // from the scaled top.
    EXPECT_EQ(R(close), R(RECT{client.right - two - twentySeven, two, client.right - two, twentySeven}));
    // What is drawn covers exactly that: its width and height in pixels.
    ASSERT_TRUE(captured);
    EXPECT_EQ(pixels.width, twentySeven);
    // The height is the difference of two scaled lengths. Scaling 25 directly could round
    // differently at 144 DPI.
    EXPECT_EQ(pixels.height, twentySeven - two);
  }
}

// The dialog is asked to recentre after its owner has moved, which makes the effect of the message
// visible: without it the dialog would stay where it was first shown.
TEST_F(CustomDialogTest, ADpiChangeRecentresOverTheOwner) {
  sdktest::DialogOwner owner(0, 0, 500, 600);
  CustomDialog dialog(owner.Handle());
  dialog.SetMessage(kShort);
  RECT before{}, after{};
  owner.WhenShown([&] {
    GetWindowRect(dialog.GetHwnd(), &before);
    // Moves the owner without resizing it, from (0, 0) to (300, 200), so its centre goes from
    // (250, 300) to (550, 500).
    SetWindowPos(owner.Handle(), nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // The last argument is 0, so the message brings no suggested rectangle and the new place has
    // to come from the owner.
    SendMessageW(dialog.GetHwnd(), WM_DPICHANGED, MAKEWPARAM(120, 120), 0);
    // The recentring is posted: it runs before the next step.
    owner.WhenShown([&] {
      GetWindowRect(dialog.GetHwnd(), &after);
      SendMessageW(GetDlgItem(dialog.GetHwnd(), CustomDialog::kOkId), BM_CLICK, 0, 0);
    });
  });
  EXPECT_EQ(dialog.ShowModal(true), IDOK);
  EXPECT_EQ(P(Centre(before)), P(POINT{250, 300}));
  EXPECT_EQ(P(Centre(after)), P(POINT{550, 500}));
  // Only the place changes. The size stays, as the scale checked below does not follow the 120 DPI
  // of the message.
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  // A top-level owner keeps the configured scale.
  EXPECT_FLOAT_EQ(SdkConfiguration::GetInstance().GetDpiScale(), 1.0f);
}

}  // namespace
