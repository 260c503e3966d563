// The frameless login window on the headless window layer: its geometry at
// a display scale, hit tests and drags, the caption buttons, the close keys
// and the DPI change.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Gdi.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"
#include "Platform/Window/Headless.h"
#include "SdkTestSupport.h"
#include "loginsdk/CustomWindow.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/SdkConfiguration.h"

using LoginSDK::CaptionBar;
using LoginSDK::CustomWindow;
using LoginSDK::SdkConfiguration;
namespace Input = Platform::Input;

namespace {

struct HotKey {
  uint32_t message;
  uint32_t key;
  uint32_t keyData;
};

// The callback is a plain function pointer without room for a test's own data, so the calls are
// collected in one static list, which SetUp empties.
std::vector<HotKey>& HotKeys() {
  static std::vector<HotKey> keys;
  return keys;
}

void RecordHotKey(uint32_t message, uint32_t key, uint32_t keyData) { HotKeys().push_back({message, key, keyData}); }

// A login window whose content is the footer, as the login web page paints it.
class TestWindow : public CustomWindow {
 public:
  using CustomWindow::CustomWindow;
  // Only counts the call, so the window stays as it is and a test can press the button again.
  void OnCloseButton(UINT) override { ++closes; }
  void OnPaintContent(PAINTSTRUCT& paint) override {
    if (GetFooter()) GetFooter()->Paint(paint.hdc);
  }
  int closes = 0;
};

// Handles what is queued, including messages posted meanwhile, and returns when the queue is empty
// instead of waiting for more.
void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class CustomWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &Platform::FakeClock::Install();
    // Away from (100, 100), where the windows are shown, so that no test starts with a hovered
    // button.
    Input::MoveMouse({0, 0});
    HotKeys().clear();
    EventCallbackBase table{};
    table.OnHotKey = &RecordHotKey;
    // The manager is a singleton: the table set here would reach into later tests if TearDown did
    // not put an empty one back.
    Lumora::LoginSDKManager::GetInstance().SetEventCallbacks(table);
  }
  void TearDown() override {
    // The windows go first, while the clock and the callbacks are still in place; Drain then
    // handles the messages they left.
    windows.clear();
    Drain();
    Lumora::LoginSDKManager::GetInstance().SetEventCallbacks(EventCallbackBase{});
    Configure(true, 1.0f);
    Platform::Headless::SetDpi(96);
    Platform::FakeClock::Uninstall();
  }
  void Configure(bool useSysDpi, float scale) { sdktest::ConfigureSdk(webFolder, useSysDpi, scale); }
  // A top-level window at the display's scale, shown at (100, 100).
  TestWindow& Make(UINT dpi, HWND parent = nullptr) {
    // DPI and scale have to be set before Create, because the window takes its size from them: 144
    // gives a scale of 1.5.
    Platform::Headless::SetDpi(dpi);
    Configure(useSysDpi, static_cast<float>(dpi) / 96.0f);
    // Each window is held by pointer, so a reference returned earlier stays valid when the vector
    // grows.
    windows.push_back(std::make_unique<TestWindow>(parent));
    TestWindow& window = *windows.back();
    window.Create(parent);
    SetWindowPos(window.GetHwnd(), nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(window.GetHwnd(), SW_SHOW);
    Drain();
    return window;
  }
  static RECT Screen(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
  }
  static LRESULT HitAt(HWND window, int x, int y) {
    // Takes screen coordinates, packed as two 16-bit halves into the message's lParam.
    return SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
  }
  POINT ToScreen(HWND window, POINT client) {
    ClientToScreen(window, &client);
    return client;
  }
  static POINT Centre(const RECT& rect) { return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}; }
  // Presses at one point and releases at another, both on the screen. The queue is emptied after
  // each step, so the window has handled the move before the button goes down.
  void Press(POINT screen, POINT release) {
    // Lets a second pass, so that two presses in a row at the same point are not taken for a
    // double click.
    clock->Advance(1000);
    Input::MoveMouse(screen);
    Drain();
    Input::PressButton(VK_LBUTTON, true);
    Drain();
    Input::MoveMouse(release);
    Drain();
    Input::PressButton(VK_LBUTTON, false);
    Drain();
  }

  // Has to stand before webFolder, which is built from it: members are initialised in the order
  // they are declared.
  sdktest::Folder web;
  std::u16string webFolder = web.Windows();
  sdktest::MessageBoxes boxes;
  bool useSysDpi = true;
  Platform::FakeClock* clock = nullptr;
  std::vector<std::unique_ptr<TestWindow>> windows;
};

TEST_F(CustomWindowTest, AtOneAndAHalfTimesTheFooterIs85AndEachButton39Pixels) {
  TestWindow& window = Make(144);
  RECT client{};
  GetClientRect(window.GetHwnd(), &client);
  const RECT footer = window.GetFooter()->GetFooterRect();
  EXPECT_EQ(footer.bottom, client.bottom);
  EXPECT_EQ(footer.bottom - footer.top, 85);

  const RECT caption = window.GetCaptionBar()->GetCaptionRect();
  // The band of 23 is scaled but the 2 above it are not: in whole numbers 23 * 3 / 2 is 34, and
  // with the 2 that makes 36.
  EXPECT_EQ(caption.bottom - caption.top, 23 * 3 / 2 + 2);
  RECT close{}, maximize{}, minimize{};
  window.GetCaptionBar()->GetButtonRects(caption, close, maximize, minimize);
  // The 26 of a button at scale 1, times 1.5.
  EXPECT_EQ(close.right - close.left, 39);
  EXPECT_EQ(close.right, caption.right);
  // With no maximise button shown, minimise moves up to stand directly beside close.
  EXPECT_EQ(minimize.right, close.left);
  EXPECT_EQ(minimize.right - minimize.left, 39);
  EXPECT_EQ(close.top, caption.top + 2);
  EXPECT_EQ(close.bottom, caption.bottom);
  EXPECT_EQ(maximize.right - maximize.left, 0) << "the window shows no maximise slot";

  RECT area{};
  window.GetClientArea(area);
  // The content begins right below the caption.
  EXPECT_EQ(area.top, caption.bottom);
}

TEST_F(CustomWindowTest, ButtonsTakeTheSlotsFromTheRight) {
  TestWindow& window = Make(96);
  CaptionBar& bar = *window.GetCaptionBar();
  // A caption made up for the test, so the expected slots do not depend on the size of a real
  // window.
  const RECT caption{0, 0, 300, 25};
  // A rectangle no button could have, so one left untouched can be told from one set to zeros.
  const RECT unset{-1, -1, -1, -1};
  // Slots are 26 wide and counted from the right: slot(1) runs from 274 to 300, slot(2) from 248
  // to 274 and slot(3) from 222 to 248.
  auto slot = [](int n) { return RECT{300 - n * 26, 2, 300 - (n - 1) * 26, 25}; };
  struct Case {
    bool close, maximize, minimize;
    RECT wantClose, wantMaximize, wantMinimize;
  };
  const Case cases[] = {
      {true, true, true, slot(1), slot(2), slot(3)},
      {true, true, false, slot(1), slot(2), unset},
      {true, false, true, slot(1), unset, slot(2)},
      {true, false, false, slot(1), unset, unset},
      {false, true, true, unset, slot(1), slot(2)},
      {false, true, false, unset, slot(1), unset},
      {false, false, false, unset, unset, slot(1)},
  };
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  for (const Case& c : cases) {
    // The flags are set directly on the bar; GetButtonRects reads them at each call, so no repaint
    // is needed in between.
    bar.m_closeShown = c.close;
    bar.m_maximizeShown = c.maximize;
    bar.m_minimizeShown = c.minimize;
    RECT close = unset, maximize = unset, minimize = unset;
    bar.GetButtonRects(caption, close, maximize, minimize);
    EXPECT_TRUE(same(close, c.wantClose)) << c.close << c.maximize << c.minimize;
    EXPECT_TRUE(same(maximize, c.wantMaximize)) << c.close << c.maximize << c.minimize;
    EXPECT_TRUE(same(minimize, c.wantMinimize)) << c.close << c.maximize << c.minimize;
  }
}

TEST_F(CustomWindowTest, TheFooterTextIsHoveredOnlyWhereItWasMeasured) {
  TestWindow& window = Make(96);
  HWND hwnd = window.GetHwnd();
  const RECT footer = window.GetFooter()->GetFooterRect();
  const POINT centre = Centre(footer);

  // The text rectangle is measured while painting, so a paint has to come before it is read.
  UpdateWindow(hwnd);
  EXPECT_EQ(window.GetFooter()->GetTextRect().right - window.GetFooter()->GetTextRect().left, 0);
  Input::MoveMouse(ToScreen(hwnd, centre));
  Drain();
  EXPECT_FALSE(window.GetFooter()->IsHovered()) << "an empty text is never hovered";

  window.SetFooterText(u"Back to the first page");
  // Painted again for the same reason: the new text has to be measured before it can be hit.
  UpdateWindow(hwnd);
  const RECT text = window.GetFooter()->GetTextRect();
  ASSERT_GT(text.right - text.left, 0);
  // UpdateHover tells whether the state changed, not whether the text is hovered. That is why it
  // is true on entering, false on a move within the text, and true again on leaving.
  EXPECT_TRUE(window.GetFooter()->UpdateHover(centre));
  EXPECT_FALSE(window.GetFooter()->UpdateHover({centre.x + 1, centre.y})) << "no change within the text";
  EXPECT_TRUE(window.GetFooter()->IsHovered());
  EXPECT_TRUE(window.GetFooter()->UpdateHover({footer.left + 1, centre.y}));
  EXPECT_FALSE(window.GetFooter()->IsHovered());
}

TEST_F(CustomWindowTest, TheCaptionMovesTheWindowAndOnlyTheSidesSizeIt) {
  TestWindow& window = Make(144);
  HWND hwnd = window.GetHwnd();
  const RECT r = Screen(hwnd);
  const int middle = (r.left + r.right) / 2;
  // Even the topmost row of the window is caption: it moves the window instead of sizing it.
  EXPECT_EQ(HitAt(hwnd, middle, r.top + 1), HTCAPTION);
  EXPECT_EQ(HitAt(hwnd, r.left + 1, (r.top + r.bottom) / 2), HTLEFT);
  // The right edge of a rectangle lies just outside the window, so the last column is at right -
  // 1.
  EXPECT_EQ(HitAt(hwnd, r.right - 2, (r.top + r.bottom) / 2), HTRIGHT);
  EXPECT_EQ(HitAt(hwnd, middle, r.bottom - 2), HTCLIENT) << "the bottom frame does not size";
  EXPECT_EQ(HitAt(hwnd, middle, (r.top + r.bottom) / 2), HTCLIENT);

  // Drops the drags recorded so far, so that the list read below holds just the two presses that
  // follow.
  Platform::Headless::TakeDrags();
  // Releasing at the same point is enough, as the drag is recorded when it starts.
  Press({middle, r.top + 1}, {middle, r.top + 1});
  Press({r.left + 1, r.top + 200}, {r.left + 1, r.top + 200});
  const auto drags = Platform::Headless::TakeDrags();
  ASSERT_EQ(drags.size(), 2u);
  EXPECT_EQ(drags[0].hitTest, HTCAPTION);
  EXPECT_EQ(drags[1].hitTest, HTLEFT);

  // A size the user drags to is kept within 410 to 690 times the scale.
  for (const auto& [asked, kept] : {std::pair{300, 615}, std::pair{800, 800}, std::pair{2000, 1035}}) {
    // At scale 1.5 the limits are 615 and 1035: 300 is raised to the first, 2000 is cut to the
    // second and 800 stays. The limits hold for a size set by the program as well, which is how
    // the test reaches them.
    SetWindowPos(hwnd, nullptr, 0, 0, asked, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(Screen(hwnd).right - Screen(hwnd).left, kept) << asked;
  }
}

TEST_F(CustomWindowTest, CloseActsOnlyWhenReleasedOnTheCloseButton) {
  TestWindow& window = Make(96);
  HWND hwnd = window.GetHwnd();
  const RECT caption = window.GetCaptionBar()->GetCaptionRect();
  RECT close{}, maximize{}, minimize{};
  window.GetCaptionBar()->GetButtonRects(caption, close, maximize, minimize);
  const POINT onClose = ToScreen(hwnd, Centre(close));
  const POINT elsewhere = ToScreen(hwnd, {caption.left + 40, Centre(caption).y});

  Platform::Headless::TakeDrags();
  // Pressed on the button but released off it: the press is taken back, and the hover goes with
  // it.
  Press(onClose, elsewhere);
  EXPECT_EQ(window.closes, 0);
  EXPECT_EQ(window.GetCaptionBar()->m_hoveredButton, 0);
  Press(onClose, onClose);
  EXPECT_EQ(window.closes, 1);
  EXPECT_EQ(window.GetCaptionBar()->m_hoveredButton, 3);
  EXPECT_TRUE(Platform::Headless::TakeDrags().empty()) << "a press on a button starts no drag";

  // Centre(minimize) lies in the slot beside close, as this window shows no maximise button.
  Press(ToScreen(hwnd, Centre(minimize)), ToScreen(hwnd, Centre(minimize)));
  EXPECT_TRUE(IsIconic(hwnd));

  // Clears the hover through the message alone; the mouse itself is not moved for it.
  SendMessageW(hwnd, WM_NCMOUSELEAVE, 0, 0);
  EXPECT_EQ(window.GetCaptionBar()->m_hoveredButton, 0);
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd)) << "closing only hides";
  // A minimised window still counts as visible, so this does show that WM_CLOSE has hidden it.
  EXPECT_FALSE(IsWindowVisible(hwnd));
}

// One key press and what should come of it. The message matters only when reported is true; the
// other rows leave it 0.
struct KeyCase {
  const char* name;
  std::vector<UINT> modifiers;
  UINT key;
  bool reported;
  UINT message;
};

TEST_F(CustomWindowTest, CloseKeysGoToTheHostOrTheParent) {
  // Ctrl+W counts only without Shift or Alt, and F4 and Esc only together with Alt. Keys pressed
  // with Alt arrive as WM_SYSKEYDOWN instead of WM_KEYDOWN.
  const KeyCase cases[] = {
      {"Ctrl+W", {VK_CONTROL}, 'W', true, WM_KEYDOWN},
      {"Ctrl+Shift+W", {VK_CONTROL, VK_SHIFT}, 'W', false, 0},
      {"Ctrl+Alt+W", {VK_CONTROL, VK_MENU}, 'W', false, 0},
      {"W", {}, 'W', false, 0},
      {"Alt+F4", {VK_MENU}, VK_F4, true, WM_SYSKEYDOWN},
      {"Alt+Esc", {VK_MENU}, VK_ESCAPE, true, WM_SYSKEYDOWN},
      {"F4", {}, VK_F4, false, 0},
      {"Esc", {}, VK_ESCAPE, false, 0},
  };
  sdktest::PlainWindow parent;
  TestWindow& top = Make(96);
  TestWindow& child = Make(96, parent.Handle());
  // The same keys go to both windows: the one without a parent tells the host through the
  // callback, the other posts the key to its parent and leaves the callback alone.
  for (TestWindow* window : {&top, &child}) {
    for (const KeyCase& c : cases) {
      HotKeys().clear();
      // Key messages go to the window that has the focus, and both windows are open at once.
      SetFocus(window->GetHwnd());
      for (UINT m : c.modifiers) Input::PressKey(m, true);
      Input::PressKey(c.key, true);
      // The parent's posts are taken before the key-up is handled.
      std::vector<MSG> posted;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Key messages for the parent are kept for the checks instead of being dispatched; the
        // rest is handled as usual.
        if (msg.hwnd == parent.Handle() && (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)) {
          posted.push_back(msg);
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Input::PressKey(c.key, false);
      // The modifiers are released in reverse order, so that none is still down when the next case
      // begins.
      for (auto m = c.modifiers.rbegin(); m != c.modifiers.rend(); ++m) Input::PressKey(*m, false);
      Drain();
      if (window == &top) {
        ASSERT_EQ(HotKeys().size(), c.reported ? 1u : 0u) << c.name;
        EXPECT_TRUE(posted.empty()) << c.name;
        if (c.reported) {
          EXPECT_EQ(HotKeys()[0].message, c.message) << c.name;
          // 87 is the code of the capital letter W, which is also its virtual key code.
          EXPECT_EQ(HotKeys()[0].key, c.key == 'W' ? 87u : c.key) << c.name;
        }
      } else {
        EXPECT_TRUE(HotKeys().empty()) << c.name;
        ASSERT_EQ(posted.size(), c.reported ? 1u : 0u) << c.name;
        if (c.reported) {
          EXPECT_EQ(posted[0].message, c.message) << c.name;
          EXPECT_EQ(posted[0].wParam, c.key) << c.name;
          // The parent gets a bare repeat count of 1, without the bit that marks the Alt key as
          // down.
          if (c.message == WM_SYSKEYDOWN) EXPECT_EQ(posted[0].lParam, 1) << c.name;
        }
      }
    }
  }
}

// After a DPI change the window moves to the suggested corner only if the suggestion is lower than
// the window's own height at the new scale, and only if the system's DPI is followed at all.
TEST_F(CustomWindowTest, ADpiChangeMovesTheWindowOnlyWhenTheSuggestionIsTooLow) {
  struct Case {
    const char* name;
    bool useSysDpi;
    UINT from, to;
    int suggestedHeight;
    bool moved;
  };
  // The height to compare with is 680 times the new scale. At 96 DPI a suggestion of 680 is enough
  // and one of 500 is not; at 144 DPI 1020 are needed, so even 1000 is too low.
  const Case cases[] = {
      {"to a smaller display, a suggestion high enough", true, 144, 96, 680, false},
      {"to a smaller display, a suggestion too low", true, 144, 96, 500, true},
      {"to a larger display", true, 96, 144, 1000, true},
      {"without the system's DPI", false, 96, 144, 500, false},
  };
  for (const Case& c : cases) {
    // Has to be set before Make, which passes it on to the configuration.
    useSysDpi = c.useSysDpi;
    TestWindow& window = Make(c.from);
    HWND hwnd = window.GetHwnd();
    const RECT before = Screen(hwnd);
    // The width of 400 is never taken over: a window that moves gets 410 times the scale.
    RECT suggested{300, 200, 300 + 400, 200 + c.suggestedHeight};
    Platform::Headless::SetDpi(c.to);
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(static_cast<WORD>(c.to), static_cast<WORD>(c.to)),
                 reinterpret_cast<LPARAM>(&suggested));
    const RECT after = Screen(hwnd);
    // Without the system's DPI the scale stays at the one the window was made with.
    const float scale = c.useSysDpi ? static_cast<float>(c.to) / 96.0f : static_cast<float>(c.from) / 96.0f;
    EXPECT_FLOAT_EQ(SdkConfiguration::GetInstance().GetDpiScale(), scale) << c.name;
    if (c.moved) {
      EXPECT_EQ(after.left, 300) << c.name;
      EXPECT_EQ(after.top, 200) << c.name;
      // The corner comes from the suggestion but the size from the window itself: 410 by 680 at
      // scale 1, 615 by 1020 at scale 1.5.
      EXPECT_EQ(after.right - after.left, static_cast<int>(410 * scale)) << c.name;
      EXPECT_EQ(after.bottom - after.top, static_cast<int>(680 * scale)) << c.name;
    } else {
      EXPECT_EQ(after.left, before.left) << c.name;
      // The size stays too, even in the first case, where the configured scale drops from 1.5 to
      // 1.
      EXPECT_EQ(after.right - after.left, before.right - before.left) << c.name;
      EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << c.name;
    }
    // Closes this case's window before the next one changes the DPI and the configuration.
    windows.clear();
    useSysDpi = true;
  }
}

}  // namespace
