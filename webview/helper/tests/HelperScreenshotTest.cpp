// The helper's view embedded in a window of ours on the virtual X display:
// a local page and the test server's page are read back from the screen,
// saved as "webview-first-page.png" and "webview-server-page.png", and
// must show the page, not a blank area.
#include <fstream>
#include <sys/stat.h>

#include "testserver/harness/SuiteServer.h"
#include "webview/helper/tests/HelperTestSupport.h"
// After the engine's header: Xlib's None macro would meet its cookie enum.
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>

#include "Platform/X11/tests/ScreenRead.h"

namespace helpertest {
namespace {

constexpr COLORREF kPageColour = RGB(30, 111, 217);

constexpr const char* kColouredPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: rgb(30, 111, 217); color: white; font: 32px sans-serif; }
</style></head><body><p>Sign in to Kelmo Drive</p></body></html>)";

// After two frames the page is on the screen.
constexpr const char* kWhenPainted =
    "requestAnimationFrame(() => requestAnimationFrame(() => chrome.webview.postMessage('painted')))";

int Count(const Platform::Pixels& shot, const std::function<bool(COLORREF)>& match) {
  int count = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) count += match(shot.At(x, y));
  return count;
}

// What a view's navigations did, for a failure's message.
std::string Navigations(View& view) {
  std::string text = "source " + N(view.webView->Source());
  for (const auto& s : view.starts)
    text += "\nstarted " + std::to_string(s.navigationId) + " " + N(s.uri) + (s.isRedirected ? " (redirect)" : "");
  for (const auto& c : view.completions)
    text += "\ncompleted " + std::to_string(c.navigationId) + (c.isSuccess ? " well" : " badly") + ", error " +
            std::to_string(c.webErrorStatus) + ", status " + std::to_string(c.httpStatusCode);
  return text;
}

class HelperScreenshotTest : public DesktopSuite<tstest::SuiteServer<>> {
 protected:
  void SetUp() override {
    DesktopSuite::SetUp();
    if (HasFatalFailure()) return;
    m_display = XOpenDisplay(s_desktop->Name().c_str());
    ASSERT_NE(m_display, nullptr);
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"KdHelperShotWindow";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    m_window = CreateWindowExW(0, u"KdHelperShotWindow", u"", WS_POPUP, 40, 40, 640, 480, nullptr, nullptr, nullptr,
                               nullptr);
    ASSERT_NE(m_window, nullptr);
    ShowWindow(m_window, SW_SHOW);
  }
  void TearDown() override {
    if (m_window) DestroyWindow(m_window);
    if (m_display) XCloseDisplay(m_display);
  }

  // Once the page has drawn two frames, reads the window until it shows
  // what `shown` accepts: again after each damage the display reports for
  // the windows inside it (the helper's copies land there on its own
  // frame clock), for at most 20 s.
  Platform::Pixels Shoot(View& view, const std::function<bool(const Platform::Pixels&)>& shown) {
    const std::size_t before = view.messages.size();
    view.Run(kWhenPainted);
    EXPECT_TRUE(PumpUntil([&] {
      for (std::size_t i = before; i < view.messages.size(); ++i)
        if (view.messages[i].text == u"painted") return true;
      return false;
    }));
    int eventBase = 0, errorBase = 0;
    EXPECT_TRUE(XDamageQueryExtension(m_display, &eventBase, &errorBase));
    std::vector<Damage> damages;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(m_display, Platform::X11::NativeWindow(m_window), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i)
        damages.push_back(XDamageCreate(m_display, children[i], XDamageReportNonEmpty));
      XFree(children);
    }
    XSync(m_display, False);
    Platform::Pixels shot;
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (X11Test::ReadWindow(m_display, m_window, &shot) && !shown(shot) && GetTickCount64() < deadline) {
      pollfd display{ConnectionNumber(m_display), POLLIN, 0};
      if (XPending(m_display) == 0) ::poll(&display, 1, static_cast<int>(deadline - GetTickCount64()));
      while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == eventBase + XDamageNotify)
          XDamageSubtract(m_display, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, 0, 0);
      }
    }
    for (Damage damage : damages) XDamageDestroy(m_display, damage);
    EXPECT_TRUE(shown(shot));
    return shot;
  }

  Display* m_display = nullptr;
  HWND m_window = nullptr;
};

TEST_F(HelperScreenshotTest, TheLocalPageAndTheServersPageAreOnTheScreen) {
  testsupport::TempDir dir("helper-shot");
  const std::string root = dir.Path() + "/LoginRes";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  std::ofstream(root + "/first.html") << kColouredPage;

  const auto coloured = [](const Platform::Pixels& shot) {
    return Count(shot, [](COLORREF c) { return c == kPageColour; }) > shot.width * shot.height / 2;
  };
  int area = 0;
  {
    View local(m_window);
    ASSERT_TRUE(local.webView);
    local.controller->PutBounds(RECT{0, 0, 640, 480});
    local.webView->SetVirtualHostNameToFolderMapping(u"res.login", Platform::FromNativePath(root),
                                                     PW::HostResourceAccessKind::DenyCors);
    ASSERT_TRUE(local.Go("https://res.login/first.html").isSuccess);
    const Platform::Pixels first = Shoot(local, coloured);
    EXPECT_TRUE(Platform::SavePng(first, "webview-first-page.png"));
    area = first.width * first.height;
    ASSERT_GT(area, 0);
    EXPECT_GT(Count(first, [](COLORREF c) { return c == kPageColour; }), area / 2) << "the page's colour";
    EXPECT_GT(Count(first, [](COLORREF c) { return c == RGB(255, 255, 255); }), 100) << "its text";
  }

  // As in the login panel, the server's page has a view of its own: the
  // local page's view closes first. (Within one view, WebKit now and then
  // cancels a load that goes from the local scheme to https under load.)
  // The page counts once it is the view's and its load has ended well.
  View view(m_window);
  ASSERT_TRUE(view.webView);
  view.controller->PutBounds(RECT{0, 0, 640, 480});
  const std::string serverPage = s_server->AuthOrigin("auth") + "/login/device/mFail";
  ASSERT_EQ(view.webView->Navigate(W(serverPage)), S_OK);
  ASSERT_TRUE(PumpUntil([&] {
    return N(view.webView->Source()) == serverPage && !view.completions.empty() && view.completions.back().isSuccess;
  })) << Navigations(view);
  const Platform::Pixels shot = Shoot(view, [&](const Platform::Pixels& shot) { return !coloured(shot); });
  EXPECT_TRUE(Platform::SavePng(shot, "webview-server-page.png"));
  EXPECT_EQ(Count(shot, [](COLORREF c) { return c == kPageColour; }), 0) << "the first page is gone";
  const int dark = Count(shot, [](COLORREF c) { return GetRValue(c) < 128 && GetGValue(c) < 128 && GetBValue(c) < 128; });
  EXPECT_GT(dark, 200) << "the server's text";
  EXPECT_LT(dark, area / 2) << "on a light page";
}

}  // namespace
}  // namespace helpertest

namespace helpertest {
namespace {

// A page with an edit that has the page's focus; it says when the page gets
// the keyboard.
constexpr const char* kEditPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: rgb(30, 111, 217); }
</style></head><body><input id="edit"><script>
const edit = document.getElementById('edit');
edit.focus();
addEventListener('focus', () => chrome.webview.postMessage('focused'));
edit.addEventListener('input', () => chrome.webview.postMessage('typed ' + edit.value));
</script></body></html>)";

// After MoveFocus the page has the keyboard: an Escape typed into the
// embedded view reaches the accelerator handler and a letter the page's
// edit. The helper has the X focus on its plug when it answers the next
// request, but WebKit tells the page of its focus later, so the test waits
// for the page's own focus event before it types.
TEST_F(HelperScreenshotTest, AnEscapeTypedIntoTheViewIsPassedOn) {
  testsupport::TempDir dir("helper-keys");
  const std::string folder = dir.Path() + "/LoginRes";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::ofstream(folder + "/first.html") << kEditPage;
  View view(m_window);
  ASSERT_TRUE(view.webView);
  view.controller->PutBounds(RECT{0, 0, 640, 480});
  std::vector<PW::AcceleratorKeyPressedArgs> keys;
  view.webView->AddAcceleratorKeyPressed([&](PW::AcceleratorKeyPressedArgs& a) { keys.push_back(a); });
  view.webView->SetVirtualHostNameToFolderMapping(u"res.login", Platform::FromNativePath(folder),
                                                  PW::HostResourceAccessKind::DenyCors);
  ASSERT_TRUE(view.Go("https://res.login/first.html").isSuccess);
  // On the screen, so that its window can take the focus.
  Shoot(view, [](const Platform::Pixels& shot) {
    return Count(shot, [](COLORREF c) { return c == kPageColour; }) > shot.width * shot.height / 2;
  });
  const auto said = [&](const std::u16string& text) {
    for (const auto& message : view.messages)
      if (message.text && message.text->rfind(text, 0) == 0) return true;
    return false;
  };
  // The pointer away from the window: keys then follow the X focus alone.
  XTestFakeMotionEvent(m_display, -1, 900, 700, CurrentTime);
  XSync(m_display, False);
  view.controller->MoveFocus();
  EXPECT_TRUE(view.controller->HasFocus());
  ASSERT_TRUE(PumpUntil([&] { return said(u"focused"); })) << "the page never got the focus";
  EXPECT_EQ(view.Run("document.hasFocus()"), "true");
  for (KeySym key : {XK_Escape, XK_k}) {
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), True, CurrentTime);
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), False, CurrentTime);
  }
  XSync(m_display, False);
  ASSERT_TRUE(PumpUntil([&] { return !keys.empty(); }));
  EXPECT_EQ(keys[0].kind, PW::KeyEventKind::KeyDown);
  EXPECT_EQ(keys[0].virtualKey, 0x1Bu);
  // The letter is no accelerator: it goes to the edit.
  ASSERT_TRUE(PumpUntil([&] { return said(u"typed "); }));
  EXPECT_EQ(view.messages.back().text, u"typed k");
  for (const auto& key : keys) EXPECT_EQ(key.virtualKey, 0x1Bu) << "only the Escape is passed on";
}

}  // namespace
}  // namespace helpertest

