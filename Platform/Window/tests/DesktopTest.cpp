// Desktop parameters, layered attributes and the accepted style calls.
#include <gtest/gtest.h>

#include "Platform/Window.h"
#include "Platform/Window/Desktop.h"
#include "Platform/Window/Layered.h"
#include "Platform/Window/Styles.h"
#include "WindowTestSupport.h"

TEST(Desktop, WorkAreaFontAndNoTaskbar) {
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  // The work area reaches the screen's right and bottom edges, so no strip is set aside for a
  // taskbar.
  EXPECT_EQ(work.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(work.bottom, GetSystemMetrics(SM_CYSCREEN));
  LOGFONTW font{};
  ASSERT_TRUE(SystemParametersInfoForDpi(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0, 192));
  // 24 pixels at 192 DPI correspond to 12 at 96. The minus sign means character height rather than
  // cell height.
  EXPECT_EQ(font.lfHeight, -24);
  EXPECT_EQ(std::u16string(font.lfFaceName), u"Segoe UI");
  EXPECT_FALSE(SystemParametersInfoW(0x1234, 0, &work, 0));
  APPBARDATA bar{sizeof bar};
  EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &bar), 0u);
}

TEST(Desktop, LayeredAttributesNeedTheStyleAndAreKept) {
  WindowTest::Recorder recorder;
  HWND plain = WindowTest::MakeWindow();
  // Refused for a window without WS_EX_LAYERED; the next window is created with it.
  EXPECT_FALSE(SetLayeredWindowAttributes(plain, RGB(255, 0, 255), 0, LWA_COLORKEY));
  HWND layered = CreateWindowExW(WS_EX_LAYERED, u"Recorder", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
  struct Case {
    COLORREF key;
    BYTE alpha;
    DWORD flags;
  };
  // All cases use the same window, so each call must also replace the flags left by the one
  // before.
  for (const Case& c : {Case{RGB(255, 0, 255), 0, LWA_COLORKEY}, Case{0, 225, LWA_ALPHA},
                        Case{RGB(1, 2, 3), 128, LWA_COLORKEY | LWA_ALPHA}}) {
    ASSERT_TRUE(SetLayeredWindowAttributes(layered, c.key, c.alpha, c.flags));
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(layered, &key, &alpha, &flags));
    EXPECT_EQ(flags, c.flags);
    // Only the values that the flags name are compared; the other one carries no meaning for the
    // case.
    if (c.flags & LWA_COLORKEY) EXPECT_EQ(key, c.key);
    if (c.flags & LWA_ALPHA) EXPECT_EQ(alpha, c.alpha);
  }
  EXPECT_EQ(DwmSetWindowAttribute(layered, DWMWA_WINDOW_CORNER_PREFERENCE, &recorder, 4), S_OK);
  INITCOMMONCONTROLSEX init{sizeof init, ICC_STANDARD_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&init));
  ACTCTXW context{sizeof context};
  HANDLE actCtx = CreateActCtxW(&context);
  // The cookie from the activation is what the deactivation needs, and the context is released
  // only after that.
  ULONG_PTR cookie = 0;
  EXPECT_TRUE(ActivateActCtx(actCtx, &cookie));
  EXPECT_TRUE(DeactivateActCtx(0, cookie));
  ReleaseActCtx(actCtx);
  DestroyWindow(layered);
  DestroyWindow(plain);
}
