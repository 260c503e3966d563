// The login window on a virtual X display: the caption with a hovered close
// button and the footer, read back from the screen and saved as
// "login-window-x11.png".
#include <gtest/gtest.h>

#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "SdkTestSupport.h"
#include "loginsdk/CustomWindow.h"
#include "loginsdk/LoginImageSet.h"

using LoginSDK::CustomWindow;

namespace {

// Draws the footer as the window's content, so that its background and text are on the screen for
// the checks.
class FooterWindow : public CustomWindow {
 public:
  using CustomWindow::CustomWindow;
  void OnPaintContent(PAINTSTRUCT& paint) override { GetFooter()->Paint(paint.hdc); }
};

// The icon's centre pixel over white, when it is opaque there.
bool OpaqueCentre(HICON icon, COLORREF* colour) {
  Platform::Pixels pixels;
  if (!Platform::CaptureIcon(icon, &pixels)) return false;
  // A partly transparent pixel would mix with what lies behind it and could not be compared with
  // the screen. On failure the caller's colour is left as it was.
  if (pixels.AlphaAt(pixels.width / 2, pixels.height / 2) != 255) return false;
  *colour = pixels.At(pixels.width / 2, pixels.height / 2);
  return true;
}

TEST(CustomWindowScreenshot, HoveredCloseButtonAndFooterOnTheXDisplay) {
  X11Test::Desktop desktop(800, 800);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  Display* display = desktop.display();
  sdktest::WindowSdk sdk;

  FooterWindow window(nullptr);
  window.Create(nullptr);
  HWND hwnd = window.GetHwnd();
  ASSERT_NE(hwnd, nullptr);
  // Moves the window only; the flags make the zero size and the null order be ignored.
  SetWindowPos(hwnd, nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(hwnd, SW_SHOW);
  window.SetFooterText(u"Sign in another way");

  RECT close{}, maximize{}, minimize{};
  const RECT caption = window.GetCaptionBar()->GetCaptionRect();
  window.GetCaptionBar()->GetButtonRects(caption, close, maximize, minimize);
  POINT onClose{(close.left + close.right) / 2, (close.top + close.bottom) / 2};
  // The button rectangles are in client coordinates, but the mouse is moved in screen coordinates.
  ClientToScreen(hwnd, &onClose);
  Platform::Input::MoveMouse(onClose);
  // The mouse move arrives as messages, which have to be handled before the hover state can be
  // read.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // 3 stands for the close button and 0, as checked further down, for no button.
  ASSERT_EQ(window.GetCaptionBar()->m_hoveredButton, 3);
  // Paints the hover image now; otherwise the screen could still show the plain one.
  UpdateWindow(hwnd);

  Platform::Pixels shot;
  ASSERT_TRUE(X11Test::ReadWindow(display, hwnd, &shot));
  EXPECT_TRUE(Platform::SavePng(shot, "login-window-x11.png"));

  // Client and window coincide at the top; the frame lies at the sides.
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  RECT frame;
  GetWindowRect(hwnd, &frame);
  // The picture covers the whole window, frame included, while the rectangles count from the
  // client area. This offset joins the two.
  const int dx = origin.x - frame.left, dy = origin.y - frame.top;
  auto at = [&](int x, int y) { return shot.At(x + dx, y + dy); };

  EXPECT_EQ(at(caption.left + 5, caption.top + 5), RGB(255, 255, 255)) << "caption band";
  LoginSDK::LoginImageSet& images = LoginSDK::LoginImageSet::GetInstance();
  COLORREF hover = 0, normal = 0;
  // The colour is compared only when both images are opaque at the centre and differ there. In
  // other cases the comparison of the two pictures at the end is the one that counts.
  if (OpaqueCentre(images.GetCloseHover(), &hover) && OpaqueCentre(images.GetClose(), &normal) && hover != normal)
    EXPECT_EQ(at((close.left + close.right) / 2, (close.top + close.bottom) / 2), hover) << "the hover image";

  const RECT footer = window.GetFooter()->GetFooterRect();
  EXPECT_EQ(at(footer.left + 2, footer.top + 2), RGB(255, 255, 255)) << "footer background";
  // Counts only pixels of exactly the text colour. Blended edges of the letters do not match, so a
  // low limit is enough.
  int textPixels = 0;
  for (int y = footer.top; y < footer.bottom; ++y)
    for (int x = footer.left; x < footer.right; ++x) textPixels += at(x, y) == LoginSDK::kFooterTextColour;
  EXPECT_GT(textPixels, 20) << "the footer text in its colour";

  // Away from the button the plain image comes back.
  POINT away{caption.left + 40, (caption.top + caption.bottom) / 2};
  // The point lies 40 from the caption's left edge, clear of the buttons at its right end.
  ClientToScreen(hwnd, &away);
  Platform::Input::MoveMouse(away);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(window.GetCaptionBar()->m_hoveredButton, 0);
  UpdateWindow(hwnd);
  Platform::Pixels plain;
  ASSERT_TRUE(X11Test::ReadWindow(display, hwnd, &plain));
  int changed = 0;
  // Compares the close button pixel by pixel in the two pictures. The same offset serves both,
  // since the window has not moved between them.
  for (int y = close.top; y < close.bottom; ++y)
    for (int x = close.left; x < close.right; ++x) changed += plain.At(x + dx, y + dy) != at(x, y);
  EXPECT_GT(changed, 0) << "the hovered close button is drawn with its hover image";

  // Done while the display is still open: desktop was declared first and is closed last.
  window.DestroyPanelWindow();
}

}  // namespace
