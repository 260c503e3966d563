// One skinned dialog drawn headless and saved as a screenshot: its frame,
// white caption band with Korean and Latin text, a PNG-faced owner-drawn
// button and the client background.
#include <gtest/gtest.h>
#include <cairo.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Dialog.h"
#include "Platform/Dialog/TemplateWriter.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/tests/SkinFrame.h"
#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/GdiPlus.h"
#include "Platform/Window.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The frame, background and button colours all differ, so a pixel in the wrong place shows up as a
// mismatch.
constexpr COLORREF kFrame = RGB(50, 50, 50);
constexpr COLORREF kBackground = RGB(244, 245, 247);
constexpr COLORREF kButtonFace = RGB(251, 126, 21);
// In pixels, not dialog units: the band keeps its height whatever the font.
constexpr int kCaption = 30;

// Borrowed pointers; ShowAndCheck owns the image and the font and keeps both until the dialog is
// gone.
struct Skin {
  Gdiplus::Image* button = nullptr;
  HFONT title = nullptr;
};
// SkinProc uses this without a null check, so it must be set before the dialog is created and
// cleared only after it is destroyed.
Skin* g_skin = nullptr;

INT_PTR SkinProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      RECT client;
      GetClientRect(dialog, &client);
      Platform::Testing::PaintSkinFrame(dialog, dc, kFrame, kBackground, kCaption);
      // The old font is put back before returning, so the device context does not keep a font that
      // ShowAndCheck later deletes.
      HGDIOBJ oldFont = SelectObject(dc, g_skin->title);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 0));
      RECT title{9, 1, client.right - 9, kCaption - 1};
      DrawTextW(dc, u"확인 Kelmo Drive", -1, &title, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      SelectObject(dc, oldFont);
      // A dialog procedure's TRUE only says that the message was handled; the message's own result
      // is read from DWLP_MSGRESULT. The 1 reports the background as erased, so it is not painted
      // over by default.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      Gdiplus::Graphics g(item->hDC);
      // The item rectangle starts at 0,0, so its right and bottom serve as width and height, and
      // the 60 by 24 image is stretched to the button.
      g.DrawImage(g_skin->button, 0, 0, item->rcItem.right, item->rcItem.bottom);
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // namespace

// Shows the dialog, takes its screenshot through capture, saves it in the
// test's working folder for people to look at, and checks its pixels.
void ShowAndCheck(const std::function<bool(HWND, Platform::Pixels*)>& capture, const std::string& file) {
  Platform::DialogTemplateWriter t;
  t.Dialog(WS_POPUP | WS_VISIBLE, 1, 160, 80, u"", 9, u"Pretendard");
  t.Item(WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 100, 55, 50, 16, IDOK, 0x0080, {}, u"");

  // SolidPng takes channels from 0 to 1, hence the division by 255.
  const std::string png = Platform::Testing::SolidPng(60, 24, GetRValue(kButtonFace) / 255.0,
                                                      GetGValue(kButtonFace) / 255.0, GetBValue(kButtonFace) / 255.0);
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(png.data()), static_cast<UINT>(png.size()));
  Gdiplus::Image button(stream);
  stream->Release();
  ASSERT_EQ(button.GetLastStatus(), Gdiplus::Ok);
  Skin skin{&button, CreateFontW(18, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0,
                                 u"Pretendard")};
  g_skin = &skin;

  HWND dialog = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, &SkinProc, 0);
  ASSERT_NE(dialog, nullptr);
  // No message loop runs here, so painting is forced before the capture, first for the dialog and
  // then for its button.
  UpdateWindow(dialog);
  HWND ok = GetDlgItem(dialog, IDOK);
  UpdateWindow(ok);

  Platform::Pixels shot;
  ASSERT_TRUE(capture(dialog, &shot));
  EXPECT_TRUE(Platform::SavePng(shot, file));

  const int w = shot.width, h = shot.height;
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h - 1}})
    EXPECT_EQ(shot.At(x, y), kFrame) << x << "," << y;
  // The title rectangle ends 9 pixels from the right edge, so no glyph can cover this point.
  EXPECT_EQ(shot.At(w - 5, 5), RGB(255, 255, 255));  // caption band
  EXPECT_EQ(shot.At(5, kCaption + 5), kBackground);

  // Glyphs: dark pixels in the title, both in the Korean and the Latin part.
  auto dark = [&](int left, int right) {
    int n = 0;
    // The top row is left out because the frame colour, 50 in each channel, would itself count as
    // dark.
    for (int y = 1; y < kCaption - 1; ++y)
      for (int x = left; x < right; ++x) n += GetRValue(shot.At(x, y)) < 128;
    return n;
  };
  SIZE korean{};
  HDC measure = GetDC(nullptr);
  SelectObject(measure, skin.title);
  // The width of the Korean part and its space, in the same font, gives the x where the Latin part
  // starts. The 9 added below is the left edge of the title rectangle.
  GetTextExtentPoint32W(measure, u"확인 ", 3, &korean);
  ReleaseDC(nullptr, measure);
  EXPECT_GT(dark(9, 9 + korean.cx), 20);
  EXPECT_GT(dark(9 + korean.cx, w - 9), 40);

  RECT buttonRect;
  GetWindowRect(ok, &buttonRect);
  RECT dialogRect;
  GetWindowRect(dialog, &dialogRect);
  // Window rectangles are in screen coordinates; subtracting the dialog's corner turns them into
  // positions in the screenshot.
  const int bx = (buttonRect.left + buttonRect.right) / 2 - dialogRect.left;
  const int by = (buttonRect.top + buttonRect.bottom) / 2 - dialogRect.top;
  EXPECT_EQ(shot.At(bx, by), kButtonFace);
  // One pixel left of the button must still be background, which shows that the image stays within
  // its control.
  EXPECT_EQ(shot.At(buttonRect.left - dialogRect.left - 1, by), kBackground);

  // The dialog goes first, as painting it needs both the font and g_skin.
  DestroyWindow(dialog);
  DeleteObject(skin.title);
  g_skin = nullptr;
}

// Needs no display: the picture comes from the platform layer's own capture.
TEST(SkinnedDialog, ScreenshotHasFrameCaptionTextAndButton) {
  ShowAndCheck([](HWND dialog, Platform::Pixels* shot) { return Platform::CaptureWindow(dialog, true, shot); },
               "skinned-dialog.png");
}

// The same dialog on an X display, read back from the screen.
TEST(SkinnedDialog, ScreenshotOnTheXDisplay) {
  // Declared before the capture and alive until the test ends, as the lambda uses its display.
  X11Test::Desktop desktop(640, 480);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  Display* display = desktop.display();
  ShowAndCheck(
      [&](HWND dialog, Platform::Pixels* shot) { return X11Test::ReadWindow(display, dialog, shot); },
      "skinned-dialog-x11.png");
}
