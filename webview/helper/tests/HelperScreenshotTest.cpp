// The helper's view embedded in a window of ours on the virtual X display:
// a local test page and the test server's page are read back from the
// screen, saved as "webview-first-page.png" and "webview-server-page.png",
// and compared region by region with what each page draws where, up to the
// view's edges.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <fstream>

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
constexpr COLORREF kBackground = RGB(250, 200, 40);

// The test page: a block of a known colour at a known place, dark text below
// it, and its own background everywhere else, up to the view's edges.
constexpr const char* kColouredPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; overflow: hidden; background: rgb(250, 200, 40); }
#block { position: absolute; left: 40px; top: 80px; width: 240px; height: 160px; background: rgb(30, 111, 217); }
#text { position: absolute; left: 40px; top: 300px; margin: 0; color: rgb(20, 20, 20); font: bold 32px sans-serif; }
</style></head><body><div id="block"></div><p id="text">Sign in to Kelmo Drive</p></body></html>)";

// After two frames the page is on the screen.
constexpr const char* kWhenPainted =
    "requestAnimationFrame(() => requestAnimationFrame(() => chrome.webview.postMessage('painted')))";

int Count(const Platform::Pixels& shot, const std::function<bool(COLORREF)>& match) {
  int count = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) count += match(shot.At(x, y));
  return count;
}

bool Dark(COLORREF c) { return GetRValue(c) < 128 && GetGValue(c) < 128 && GetBValue(c) < 128; }

// A part of the view and the share of its pixels `match` must take.
struct Region {
  const char* what;
  RECT rect;
  std::function<bool(COLORREF)> match;
  double least = 0.99;
  double most = 1.0;
};

// The regions of `regions` the shot does not show as they must be, by name
// with the share found; empty when it shows the page.
std::vector<std::string> Mismatches(const Platform::Pixels& shot, const std::vector<Region>& regions) {
  std::vector<std::string> wrong;
  for (const Region& r : regions) {
    int matched = 0, all = 0;
    for (int y = r.rect.top; y < r.rect.bottom; ++y)
      for (int x = r.rect.left; x < r.rect.right; ++x, ++all) matched += r.match(shot.At(x, y));
    const double share = all ? static_cast<double>(matched) / all : 0;
    if (all == 0 || share < r.least || share > r.most) wrong.push_back(std::string(r.what) + " (" + std::to_string(share) + ")");
  }
  return wrong;
}

// The test page in a 640 x 480 view: the block, the text, the background
// beside them and in the view's far corner.
const std::vector<Region>& TestPageRegions() {
  static const std::vector<Region> regions = {
      {"the block", {42, 82, 278, 238}, [](COLORREF c) { return c == kPageColour; }},
      {"the background left of the block", {0, 0, 38, 480}, [](COLORREF c) { return c == kBackground; }},
      {"the background right of the block", {282, 80, 640, 240}, [](COLORREF c) { return c == kBackground; }},
      {"the text", {40, 300, 600, 345}, Dark, 0.03, 0.6},
      {"the view's bottom right", {560, 400, 640, 480}, [](COLORREF c) { return c == kBackground; }},
  };
  return regions;
}

// The server's failure page in a 640 x 480 view: its heading at the top
// left, white page below and in the view's far corner.
const std::vector<Region>& ServerPageRegions() {
  static const std::vector<Region> regions = {
      {"the heading", {0, 0, 320, 70}, Dark, 0.03, 0.6},
      {"the page below the text", {0, 200, 640, 400}, [](COLORREF c) { return c == RGB(255, 255, 255); }},
      {"the view's bottom right", {560, 400, 640, 480}, [](COLORREF c) { return c == RGB(255, 255, 255); }},
  };
  return regions;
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

// The checks themselves: a blank view, and the page drawn 40 pixels short of
// the view's right and bottom edges, fail.
TEST(ScreenshotRegions, ABlankOrShortViewFails) {
  Platform::Pixels page{640, 480, std::vector<DWORD>(640 * 480, 0xFFFAC828)};  // the test page's background
  for (int y = 82; y < 238; ++y)
    for (int x = 42; x < 278; ++x) page.argb[y * 640 + x] = 0xFF1E6FD9;
  for (int y = 310; y < 335; y += 2)
    for (int x = 40; x < 500; ++x) page.argb[y * 640 + x] = 0xFF141414;
  EXPECT_TRUE(Mismatches(page, TestPageRegions()).empty());

  Platform::Pixels blank{640, 480, std::vector<DWORD>(640 * 480, 0xFFFFFFFF)};
  EXPECT_EQ(Mismatches(blank, TestPageRegions()).size(), TestPageRegions().size());
  EXPECT_FALSE(Mismatches(blank, ServerPageRegions()).empty());

  Platform::Pixels shortView = page;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (x >= 600 || y >= 440) shortView.argb[y * 640 + x] = 0xFF000000;
  EXPECT_THAT(Mismatches(shortView, TestPageRegions()), ::testing::Contains(::testing::StartsWith("the view's bottom right")));
}

TEST_F(HelperScreenshotTest, TheLocalPageAndTheServersPageAreOnTheScreen) {
  testsupport::TempDir dir("helper-shot");
  const std::string root = dir.Path() + "/LoginRes";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  std::ofstream(root + "/first.html") << kColouredPage;

  const auto shows = [](const std::vector<Region>& regions) {
    return [&regions](const Platform::Pixels& shot) { return Mismatches(shot, regions).empty(); };
  };
  {
    View local(m_window);
    ASSERT_TRUE(local.webView);
    local.controller->PutBounds(RECT{0, 0, 640, 480});
    local.webView->SetVirtualHostNameToFolderMapping(u"res.login", Platform::FromNativePath(root),
                                                     PW::HostResourceAccessKind::DenyCors);
    ASSERT_TRUE(local.Go("https://res.login/first.html").isSuccess);
    const Platform::Pixels first = Shoot(local, shows(TestPageRegions()));
    EXPECT_TRUE(Platform::SavePng(first, "webview-first-page.png"));
    ASSERT_EQ(first.width, 640);
    ASSERT_EQ(first.height, 480);
    EXPECT_EQ(Mismatches(first, TestPageRegions()), std::vector<std::string>{});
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
  const Platform::Pixels shot = Shoot(view, shows(ServerPageRegions()));
  EXPECT_TRUE(Platform::SavePng(shot, "webview-server-page.png"));
  EXPECT_EQ(Mismatches(shot, ServerPageRegions()), std::vector<std::string>{});
  EXPECT_EQ(Count(shot, [](COLORREF c) { return c == kPageColour; }), 0) << "the first page is gone";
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

