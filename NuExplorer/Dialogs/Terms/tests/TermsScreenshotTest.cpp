// The explorer's terms dialog on a virtual X display with the web view's
// helper: the test server's terms page in it, read back from the screen and
// kept as "terms-page.png" (its blue heading band under the dialog's title
// bar, its white page below). The consumer hosts are read once a process,
// so this test runs in a process of its own, as ctest runs each.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "controls/OrbTheme.h"
#include "controls/tests/Scripted.h"
#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/Dialogs/Terms/TermDlg.h"
#include "Platform/Gdi/Capture.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/ScopedEnv.h"
#include "webview/helper/tests/HelperTestSupport.h"
// After the engine's header: Xlib's None macro would meet its cookie enum.
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include "Platform/X11/tests/ScreenRead.h"

namespace {

namespace PW = Platform::WebView;

// The heading band of the server's terms page (#1f6fd6).
constexpr COLORREF kHeading = RGB(0x1f, 0x6f, 0xd6);

int Count(const Platform::Pixels& shot, int x0, int y0, int x1, int y1, COLORREF colour) {
  int n = 0;
  for (int y = y0; y < y1 && y < shot.height; ++y)
    for (int x = x0; x < x1 && x < shot.width; ++x) n += shot.At(x, y) == colour;
  return n;
}

// The page's heading band fills the view's top across its width.
bool ShowsThePage(const Platform::Pixels& shot) {
  return shot.width > 0 && Count(shot, 20, 40, shot.width - 20, 60, kHeading) > (shot.width - 40) * 20 * 9 / 10 &&
         Count(shot, 20, 300, shot.width - 20, 600, RGB(255, 255, 255)) > (shot.width - 40) * 300 * 9 / 10;
}

// Reads the window until it shows the page: again after each damage the
// display reports for the windows inside it, for at most 60 s.
Platform::Pixels ReadUntilShown(Display* display, HWND window) {
  int eventBase = 0, errorBase = 0;
  EXPECT_TRUE(XDamageQueryExtension(display, &eventBase, &errorBase));
  std::vector<Damage> damages;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, Platform::X11::NativeWindow(window), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) damages.push_back(XDamageCreate(display, children[i], XDamageReportNonEmpty));
    XFree(children);
  }
  XSync(display, False);
  Platform::Pixels shot;
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (X11Test::ReadWindow(display, window, &shot) && !ShowsThePage(shot) && GetTickCount64() < deadline) {
    pollfd wait{ConnectionNumber(display), POLLIN, 0};
    if (XPending(display) == 0) ::poll(&wait, 1, static_cast<int>(std::min<ULONGLONG>(deadline - GetTickCount64(), 1000)));
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == eventBase + XDamageNotify)
        XDamageSubtract(display, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, 0, 0);
    }
  }
  for (Damage damage : damages) XDamageDestroy(display, damage);
  return shot;
}

TEST(TermsScreenshot, TheServersTermsPageInTheDialog) {
  helpertest::Desktop desktop;
  ASSERT_TRUE(desktop.Ready()) << desktop.Describe();
  tstest::TestServer server;
  testsupport::ScopedEnv trust("SSL_CERT_FILE", server.CaFile().c_str());
  server.Control("POST", "/control/storage/seed", tstest::json::object());
  std::string ini;
  Platform::ToNativePath(std::u16string(NuUtility::GetApplicationIniPath().View()), ini);
  const std::string web = "www.quillet.localhost:" + std::to_string(server.StoragePort());
  std::ofstream(ini) << "[HOSTS]\nQUILLET_WEB=" << web << "\nSIGN_IN_COOKIE_DOMAIN=.quillet.localhost\n";
  Display* display = XOpenDisplay(desktop.Name().c_str());
  ASSERT_NE(display, nullptr);
  const float saved = GetThemeInfo().m_fDpiScale;
  GetThemeInfo().m_fDpiScale = 1.0f;

  ctest::Scripted<CTermDlg> dialog;
  Platform::Pixels shot;
  std::u16string source;
  dialog.script = [&](ctest::Scripted<CTermDlg>& d) {
    const std::u16string page = helpertest::W("https://" + web + "/about/explorer/terms");
    // The page is the view's (its load committed).
    const bool ready = helpertest::PumpUntil(
        [&] { return (d.m_spWebView && d.m_spWebView->Source() == page) || !(d.m_nFlags & WF_CONTINUEMODAL); });
    if (d.m_spWebView) source = d.m_spWebView->Source();
    if (ready && (d.m_nFlags & WF_CONTINUEMODAL)) shot = ReadUntilShown(display, d.m_hWnd);
    if (d.m_nFlags & WF_CONTINUEMODAL) d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  GetThemeInfo().m_fDpiScale = saved;
  XCloseDisplay(display);
  ASSERT_GT(shot.width, 0) << "the page never loaded; the view is at " << helpertest::N(source);
  EXPECT_TRUE(Platform::SavePng(shot, "terms-page.png"));
  EXPECT_EQ(shot.width, 452);
  EXPECT_EQ(shot.height, 718);
  EXPECT_TRUE(ShowsThePage(shot)) << "the page's heading and text under the dialog's title bar";
}

}  // namespace
