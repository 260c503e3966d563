// The windowless controller on the headless engine: mouse input forwarded
// to the page's agent, the shared visual tree, the page's cursor, DPI
// changes, the DPI subfolder and the mode cache of a failed creation.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "Platform/Composition/Composition.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/WebView/Engine.h"
#include "Platform/WebView/PageAgent.h"
#include "Platform/Window/Dpi.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"
#include "testsupport/TempDir.h"
#include "webview/WebViewGlobalSettings.h"
#include "webview/WebViewVisualController.h"
#include "webview/tests/CoreWindowStub.h"
#include "webview/tests/DefaultSettings.h"

namespace WebViewAPI {
namespace {

namespace PW = Platform::WebView;
using testing::CoreWindowStub;
using testing::PumpUntil;

// Win32 error 5023 (0x139F, invalid state) in HRESULT form. The cast is needed because the literal
// does not fit a signed 32-bit value.
constexpr HRESULT kInvalidState = static_cast<HRESULT>(0x8007139FL);

// The agent of the blank page: records the mouse input it gets.
struct MouseRecord {
  std::vector<PW::MouseInput> inputs;
  // Not owned. It stays null until the page has loaded, which Start uses as its signal.
  PW::Page* page = nullptr;
};
// The agents are built by a factory without captures, so they find the current test's record
// through this pointer. It is null between tests, and the agent checks for that.
MouseRecord* g_mouse = nullptr;

class MouseAgent : public PW::PageAgent {
 public:
  void OnLoaded(PW::Page& page) override {
    if (g_mouse) g_mouse->page = &page;
  }
  void OnMouseInput(PW::Page&, const PW::MouseInput& input) override {
    if (g_mouse) g_mouse->inputs.push_back(input);
  }
};

// A window of the host at a known place, which the controller draws into.
HWND MakeHostWindow() {
  // A class name can be registered only once per process, while this function runs for every test
  // and twice in one of them. The static keeps the first result.
  static bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"KdTestVisualHost";
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  // A popup without a frame has its client area at the window's own corner, so screen (100, 200)
  // is client (0, 0). The wheel and non-client steps of the mouse test rely on this.
  return CreateWindowExW(0, u"KdTestVisualHost", u"", WS_POPUP | WS_VISIBLE, 100, 200, 400, 300, nullptr, nullptr,
                         nullptr, nullptr);
}

// Packs x into the low word and y into the high word: Point(20, 30) is 0x001E0014. Narrowing to 16
// bits first keeps a negative x from spilling into y.
LPARAM Point(int x, int y) {
  return static_cast<LPARAM>(static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}
// The same packing for a WPARAM. Pair(MK_CONTROL, -120) is 0xFF880008, a wheel message's keys
// below its signed delta.
WPARAM Pair(int low, int high) {
  return static_cast<WPARAM>(static_cast<uint16_t>(low) | (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
}

class WebViewVisualControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global settings survive from test to test, and the DPI test changes them, so each test
    // starts from the defaults.
    testing::UseDefaultSettings();
    Platform::Headless::TakeMessageBoxes();
    g_mouse = &m_mouse;
    m_host = MakeHostWindow();
  }
  void TearDown() override {
    // Cleared first, because the record is a member of the fixture and an agent called later must
    // not write to it.
    g_mouse = nullptr;
    DestroyWindow(m_host);
  }
  std::u16string Folder() const { return Platform::FromNativePath(m_dir.Path()); }

  // A windowless controller in the host window, started on the blank page.
  std::shared_ptr<WebViewVisualController> Start(CoreWindowStub& core, HWND host) {
    auto controller = std::make_shared<WebViewVisualController>();
    controller->SetUDFPath(Folder());
    // The host window is handed over before Create, so the controller is created with its target
    // known.
    controller->SetExternalNativeWnd(host);
    controller->SetUseExternalNativeWnd(true);
    // Reset so that the wait below sees this controller's page, not one left by an earlier Start
    // in the same test.
    m_mouse.page = nullptr;
    controller->Create(core.window, nullptr, u"about:blank", 0, true, false, u"", u"");
    // Both waits use EXPECT because ASSERT needs a function returning void. The page must be
    // loaded too, since tests use m_mouse.page right after Start.
    EXPECT_TRUE(core.WaitFor(kMsgInitFinished));
    EXPECT_TRUE(PumpUntil([&] { return m_mouse.page != nullptr; }));
    return controller;
  }

  testsupport::TempDir m_dir{"kd-visual"};
  MouseRecord m_mouse;
  // Declared after m_mouse and so destroyed before it: the agent's registration ends while the
  // record still exists.
  PW::ScopedPageAgent m_agent{u"about:blank", [] { return std::make_unique<MouseAgent>(); }};
  HWND m_host = nullptr;
};

TEST_F(WebViewVisualControllerTest, MouseInputReachesThePageInsideTheBoundsWithOneLeave) {
  CoreWindowStub core;
  auto controller = Start(core, m_host);
  // The left and top of 10 are subtracted from client points before the page sees them, so client
  // (20, 30) arrives as (10, 20).
  controller->PutBounds(RECT{10, 10, 110, 110});
  struct Step {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  } steps[] = {
      {WM_MOUSEMOVE, MK_LBUTTON, Point(20, 30)},
      {WM_MOUSEMOVE, 0, Point(200, 200)},  // leaves: one mouse-leave
      {WM_MOUSEMOVE, 0, Point(201, 200)},  // still outside: nothing
      {WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 5)},  // outside: nothing
      {WM_MOUSEWHEEL, Pair(MK_CONTROL, -120), Point(120, 220)},  // screen point, client (20, 20)
      {WM_MOUSEWHEEL, Pair(0, 120), Point(20, 20)},  // client (-80, -180): outside
      {0x20B /* WM_XBUTTONDOWN */, Pair(0, 2), Point(50, 60)},
      {WM_KEYDOWN, 0x41, 0},  // not mouse input
      {0xA4 /* WM_NCRBUTTONDOWN */, 0, Point(130, 240)},
  };
  for (const Step& s : steps) controller->HandNativeMessage(s.msg, s.wParam, s.lParam);
  // Nine steps leave five records. Wheel and non-client messages carry screen points: (130, 240)
  // less the window's (100, 200) is client (30, 40), and less the bounds' corner it is (20, 30).
  // The wheel delta arrives sign-extended to 32 bits, and the X button number comes from the high
  // word.
  struct Want {
    UINT kind;
    UINT keys;
    uint32_t data;
    LONG x, y;
  } const want[] = {
      {WM_MOUSEMOVE, MK_LBUTTON, 0, 10, 20},
      {0x2A3, 0, 0, 0, 0},
      {WM_MOUSEWHEEL, MK_CONTROL, static_cast<uint32_t>(-120), 10, 10},
      {0x20B, 0, 2, 40, 50},
      {0xA4, 0, 0, 20, 30},
  };
  // Input reaches the agent only while messages are pumped. The wait accepts more than expected,
  // so that the exact count below can report a surplus record.
  ASSERT_TRUE(PumpUntil([&] { return m_mouse.inputs.size() >= std::size(want); }));
  ASSERT_EQ(m_mouse.inputs.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const auto& got = m_mouse.inputs[i];
    EXPECT_EQ(got.kind, want[i].kind);
    EXPECT_EQ(got.virtualKeys, want[i].keys);
    EXPECT_EQ(got.mouseData, want[i].data);
    EXPECT_EQ(got.point.x, want[i].x);
    EXPECT_EQ(got.point.y, want[i].y);
  }
  controller->Close();
}

TEST_F(WebViewVisualControllerTest, ControllersShareOneRootVisualUntilOneIsClosed) {
  CoreWindowStub core;
  auto first = Start(core, m_host);
  auto device = WebViewVisualController::GetDevice();
  ASSERT_NE(device, nullptr);
  auto target = device->TargetOf(m_host);
  ASSERT_NE(target, nullptr);
  auto root = WebViewVisualController::GetRootVisual();
  ASSERT_EQ(target->Root(), root);
  // Drops the test's own reference, which could otherwise keep the target alive past the check
  // that Close removed it.
  target.reset();
  EXPECT_EQ(first->GetCompositionController()->RootVisualTarget(), first->GetVisual());
  first->PutBounds(RECT{12, 34, 200, 200});
  // The bounds' corner moves the shared root visual, not just the controller's own.
  EXPECT_EQ(root->OffsetX(), 12.0f);
  EXPECT_EQ(root->OffsetY(), 34.0f);
  EXPECT_EQ(first->GetController()->Bounds().left, 12);

  HWND otherHost = MakeHostWindow();
  auto second = Start(core, otherHost);
  EXPECT_EQ(device->TargetOf(otherHost), nullptr);  // the first window's target serves both
  // Each controller adds its own visual under the one root, in order of creation.
  EXPECT_EQ(root->Children(), (std::vector<std::shared_ptr<Platform::Composition::Visual>>{first->GetVisual(), second->GetVisual()}));

  // Taken before Close, so a higher count afterwards shows that the removal was committed;
  // composition changes take effect only on a commit.
  const int commits = device->CommitCount();
  // Closing either owner's view tears down the shared tree: here target and root go although the
  // second controller is still open. The test's own root pointer lets it check that the children
  // were detached.
  first->Close();
  EXPECT_EQ(device->TargetOf(m_host), nullptr);
  EXPECT_EQ(WebViewVisualController::GetRootVisual(), nullptr);
  EXPECT_TRUE(root->Children().empty());
  EXPECT_GT(device->CommitCount(), commits);
  EXPECT_EQ(first->GetCompositionController(), nullptr);
  // Has to work with the shared root already gone.
  second->Close();
  DestroyWindow(otherHost);
}

TEST_F(WebViewVisualControllerTest, ThePagesCursorBecomesTheClassCursor) {
  CoreWindowStub core;
  auto controller = Start(core, m_host);
  // The cursor belongs to the window class, so it is read from the class and not from the window.
  const auto cursorOf = [&] { return reinterpret_cast<HCURSOR>(GetClassLongPtrW(m_host, GCLP_HCURSOR)); };
  const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  m_mouse.page->SetCursor(32649);
  // System cursors loaded without an instance are shared, so the same cursor gives the same handle
  // and handles can be compared.
  ASSERT_TRUE(PumpUntil([&] { return cursorOf() == hand; }));
  // A cursor that cannot be loaded leaves the class cursor alone.
  m_mouse.page->SetCursor(1);
  m_mouse.page->SetCursor(32513);
  // Had the unloadable cursor replaced the hand, this wait could end on that value and the next
  // line would fail.
  ASSERT_TRUE(PumpUntil([&] { return cursorOf() != hand; }));
  EXPECT_EQ(cursorOf(), LoadCursorW(nullptr, IDC_IBEAM));
  controller->Close();
}

TEST_F(WebViewVisualControllerTest, DpiChangesScaleOnlyAViewThatDetectsScaleChanges) {
  for (bool detect : {true, false}) {
    SCOPED_TRACE(detect);
    WebSettingInfo setting;
    setting.bDetectScaleChanges = detect;
    // Stored before Start, so that the controller is created under this setting.
    WebViewGlobalSettings::GetInstance().StoreWebSetting(setting);
    CoreWindowStub core;
    auto controller = Start(core, m_host);
    controller->HandNativeMessage(WM_DPICHANGED, Pair(144, 144), 0);
    // 144 DPI over the base of 96 gives 1.5. Without detection the scale stays at 1.0, and the
    // controller is new in each round, so nothing carries over.
    EXPECT_EQ(controller->GetController()->RasterizationScale(), detect ? 1.5 : 1.0);
    controller->Close();
  }
}

TEST(WebViewVisualControllerFolders, DpiSubfolderAndModeCache) {
  struct Case {
    DPI_AWARENESS_CONTEXT context;
    std::u16string folder;
    std::u16string extended;
  } cases[] = {
      {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, u"C:\\udf", u"C:\\udf\\per_monitor_aware_v2\\"},
      {DPI_AWARENESS_CONTEXT_UNAWARE, u"C:\\udf\\", u"C:\\udf\\unaware\\"},
      {DPI_AWARENESS_CONTEXT_SYSTEM_AWARE, u"C:\\udf/", u"C:\\udf/system_aware\\"},
      {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE, u"C:\\udf", u"C:\\udf\\per_monitor_aware\\"},
      {DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED, u"C:\\udf", u"C:\\udf\\unaware_gdiscaled\\"},
      {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, u"", u""},
  };
  // The awareness context belongs to the thread that runs the other tests too, so it is saved here
  // and restored after the loop.
  const DPI_AWARENESS_CONTEXT before = GetThreadDpiAwarenessContext();
  for (const Case& c : cases) {
    SetThreadDpiAwarenessContext(c.context);
    EXPECT_EQ(WebViewVisualController::ExtendUDFPath(c.folder), c.extended);
  }
  SetThreadDpiAwarenessContext(before);

  testsupport::TempDir dir("kd-mode");
  const std::u16string folder = Platform::FromNativePath(dir.Path());
  int value = -1;
  EXPECT_FALSE(WebViewVisualController::ReadModeConfig(folder, u"webviewmode", value));  // no file
  EXPECT_TRUE(WebViewVisualController::WriteModeConfig(folder, u"webviewmode", 1));
  // Fixes the file name and the exact ini text, CRLF line ends included.
  EXPECT_EQ(testsupport::ReadFile(dir.File(".webviewmode$cache")), "[config]\r\nwebviewmode=1\r\n");
  EXPECT_TRUE(WebViewVisualController::ReadModeConfig(folder, u"webviewmode", value));
  EXPECT_EQ(value, 1);
  // An empty key, or one the file does not hold, fails even though the file exists.
  EXPECT_FALSE(WebViewVisualController::ReadModeConfig(folder, u"", value));
  EXPECT_FALSE(WebViewVisualController::ReadModeConfig(folder, u"other", value));
  // No folder: no path, nothing read or written.
  EXPECT_EQ(WebViewVisualController::GetModeConfigPath(u""), u"");
  EXPECT_FALSE(WebViewVisualController::WriteModeConfig(u"", u"webviewmode", 1));
  EXPECT_FALSE(WebViewVisualController::ReadModeConfig(u"", u"webviewmode", value));
}

TEST_F(WebViewVisualControllerTest, AnInvalidStateIsCachedOtherFailuresAskForARecreation) {
  struct Case {
    HRESULT hr;
    bool cached;
  } cases[] = {{kInvalidState, true}, {E_FAIL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hr);
    // Without this the file written in the first round would still be there in the second, where
    // none is expected.
    std::filesystem::remove(m_dir.File(".webviewmode$cache"));
    CoreWindowStub core;
    auto controller = std::make_shared<WebViewVisualController>();
    controller->SetUDFPath(Folder());
    // Set up before Create, which is to meet the failure. Start cannot be used here, as it waits
    // for an initialization that never finishes.
    PW::FailNextCreations(1, c.hr, 1);
    controller->Create(core.window, nullptr, u"about:blank", 0, true, false, u"", u"");
    if (c.cached) {
      // This case sends no failure message, so the log line is the sign that the cache has been
      // written.
      ASSERT_TRUE(core.WaitForLog(u"[VCreate Error] Save mode config to cache"));
      EXPECT_FALSE(core.Has(kMsgProcessFailed));
    } else {
      ASSERT_TRUE(core.WaitFor(kMsgProcessFailed));
    }
    int mode = 0;
    EXPECT_EQ(WebViewVisualController::ReadModeConfig(Folder(), u"webviewmode", mode), c.cached);
    if (c.cached) EXPECT_EQ(mode, 1);
    // Neither failure ends the creating state, and Close has to cope with a controller still in
    // it.
    EXPECT_TRUE(controller->IsCreating());
    EXPECT_FALSE(core.Has(kMsgInitFinished));
    controller->Close();
  }
}

}  // namespace
}  // namespace WebViewAPI
