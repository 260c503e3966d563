// Mouse and keyboard input through the injection calls a back end uses.
#include <gtest/gtest.h>

#include "Platform/Thread/FakeClock.h"
#include "Platform/Window/Headless.h"
#include "WindowTestSupport.h"

using namespace WindowTest;
namespace Input = Platform::Input;

namespace {

// Runs on a fake clock, so double-click and hover limits can be tested to the millisecond without
// waiting.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &Platform::FakeClock::Install();
    // Starts the pointer outside the windows that Visible makes.
    Input::MoveMouse({0, 0});
  }
  void TearDown() override {
    // Tests may have destroyed some windows themselves. The rest go first, then the messages left
    // over are drained while the fake clock is still installed.
    for (HWND window : windows)
      if (IsWindow(window)) DestroyWindow(window);
    Drain();
    Platform::FakeClock::Uninstall();
  }
  // The window covers x 100 to 299 and y 100 to 199, so (150, 150) is inside and (50, 50) is
  // outside.
  HWND Visible(LPCWSTR cls = u"Recorder") {
    HWND window = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, u"input", cls, 100, 100, 200, 100);
    windows.push_back(window);
    return window;
  }
  // TranslateMessage is needed for the WM_CHAR messages that the key test expects.
  static void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  static void Click() {
    Input::PressButton(VK_LBUTTON, true);
    Input::PressButton(VK_LBUTTON, false);
  }

  Platform::FakeClock* clock = nullptr;
  Recorder recorder;
  std::vector<HWND> windows;
};

// Three clicks; the third follows the second at once.
TEST_F(InputTest, ASecondPressIsADoubleClickOnlyInAClassThatAsks) {
  struct Case {
    LPCWSTR cls;
    ULONGLONG gapMs;
    UINT second;
    UINT third;
  };
  // A gap of 500 ms still makes a double click and 501 does not. After a double click the count
  // starts over, so the third press is a plain one; after 501 ms the second press is itself the
  // first of a new pair, and the third completes it.
  const Case cases[] = {
      {u"RecorderDbl", 0, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN},
      {u"RecorderDbl", 500, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN},
      {u"RecorderDbl", 501, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK},
      {u"Recorder", 0, WM_LBUTTONDOWN, WM_LBUTTONDOWN},
  };
  for (const Case& c : cases) {
    recorder.Clear();
    HWND window = Visible(c.cls);
    Input::MoveMouse({150, 150});
    // Keeps the first click from pairing with the last click of the previous case.
    clock->Advance(1000);
    Click();
    clock->Advance(c.gapMs);
    Click();
    Click();
    Drain();
    EXPECT_EQ(recorder.Sequence(window, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}),
              (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, c.second, WM_LBUTTONUP, c.third, WM_LBUTTONUP}))
        << std::string(c.cls, c.cls + 9) << " " << c.gapMs;
    DestroyWindow(window);
  }
}

TEST_F(InputTest, TrackingALeaveGivesOneMouseLeave) {
  HWND window = Visible();
  Input::MoveMouse({150, 150});
  // One request gives one leave: the first exit uses it up, so the second crossing is silent until
  // TrackMouseEvent is called again.
  TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, HOVER_DEFAULT};
  ASSERT_TRUE(TrackMouseEvent(&track));
  Input::MoveMouse({160, 150});  // still inside
  Input::MoveMouse({50, 50});    // out
  Input::MoveMouse({150, 150});
  Input::MoveMouse({50, 50});  // out again, untracked
  Drain();
  EXPECT_EQ(recorder.Sequence(window, {WM_MOUSELEAVE}).size(), 1u);
  // Tracking while the pointer is elsewhere reports the leave at once.
  ASSERT_TRUE(TrackMouseEvent(&track));
  Drain();
  EXPECT_EQ(recorder.Sequence(window, {WM_MOUSELEAVE}).size(), 2u);
}

TEST_F(InputTest, AHoverComesOnceAfterTheHoverTime) {
  HWND window = Visible();
  Input::MoveMouse({150, 150});
  TRACKMOUSEEVENT track{sizeof track, TME_HOVER, window, HOVER_DEFAULT};
  ASSERT_TRUE(TrackMouseEvent(&track));
  // 399 ms is one short of the 400 ms at which the hover is due. The later 1000 ms show that it
  // does not repeat.
  clock->Advance(399);
  Drain();
  EXPECT_TRUE(recorder.Sequence(window, {WM_MOUSEHOVER}).empty());
  clock->Advance(1);
  Drain();
  clock->Advance(1000);
  Drain();
  const auto hovers = recorder.Messages(WM_MOUSEHOVER, WM_MOUSEHOVER);
  ASSERT_EQ(hovers.size(), 1u);
  // Screen position 150 minus the window's origin at 100, for both axes.
  EXPECT_EQ(GET_X_LPARAM(hovers[0].lParam), 50);  // client coordinates
  EXPECT_EQ(GET_Y_LPARAM(hovers[0].lParam), 50);
}

TEST_F(InputTest, CtrlWIsAKeyDownWithControlHeldAndAltF4Closes) {
  HWND window = Visible();
  ASSERT_EQ(GetForegroundWindow(), window);
  std::vector<SHORT> controlAtW;
  recorder.SetHandler([&](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&) {
    // All six key events are injected before Drain, so Control is already up again when the first
    // W is handled. GetKeyState must give the state as of the message being processed, and is
    // negative while the key is down.
    if (message == WM_KEYDOWN && wParam == 0x57) controlAtW.push_back(GetKeyState(VK_CONTROL));
    return false;
  });
  Input::PressKey(VK_CONTROL, true);
  Input::PressKey('W', true);
  Input::PressKey('W', false);
  Input::PressKey(VK_CONTROL, false);
  Input::PressKey('W', true);
  Input::PressKey('W', false);
  Drain();
  ASSERT_EQ(controlAtW.size(), 2u);
  EXPECT_LT(controlAtW[0], 0);
  EXPECT_GE(controlAtW[1], 0);
  const auto chars = recorder.Messages(WM_CHAR, WM_CHAR);
  ASSERT_EQ(chars.size(), 2u);
  // W is the 23rd letter, and Ctrl turns it into control character 23, which is 0x17. The second W
  // comes without Shift, hence the lower-case character.
  EXPECT_EQ(chars[0].wParam, 0x17u);  // Ctrl+W
  EXPECT_EQ(chars[1].wParam, static_cast<WPARAM>(u'w'));

  const auto altF4 = [] {
    Input::PressKey(VK_MENU, true);
    Input::PressKey(VK_F4, true);
    Input::PressKey(VK_F4, false);
    Input::PressKey(VK_MENU, false);
    Drain();
  };
  // A focused child is not closed, nor is its window.
  HWND child = MakeWindow(window, WS_CHILD | WS_VISIBLE, u"child", u"Recorder", 0, 0, 50, 20);
  SetFocus(child);
  altF4();
  // Alt and F4 each arrive as a WM_SYSKEYDOWN, and both go to the child because it has the focus.
  EXPECT_EQ(recorder.Sequence(child, {WM_SYSKEYDOWN}).size(), 2u);
  EXPECT_TRUE(IsWindow(child));
  EXPECT_TRUE(IsWindow(window));
  SetFocus(window);
  altF4();
  EXPECT_EQ(recorder.Sequence(window, {WM_SYSKEYDOWN}).size(), 2u);  // Alt, then F4, which closes
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(InputTest, FramePartsHandTheDragToTheBackEnd) {
  for (const int hit : {HTCAPTION, HTLEFT, HTRIGHT}) {
    HWND window = Visible();
    // Answering the hit test makes the whole window count as the frame part under test, so the
    // same pointer position serves all cases.
    recorder.SetHandler([&](HWND, UINT message, WPARAM, LPARAM, LRESULT& result) {
      if (message != WM_NCHITTEST) return false;
      result = hit;
      return true;
    });
    // Empties the list, so that only the drags of this case are counted below.
    Platform::Headless::TakeDrags();
    Input::MoveMouse({150, 150});
    clock->Advance(1000);  // no double click with the last case
    Input::PressButton(VK_LBUTTON, true);
    // Drained before the release, so the press is handled while the button is still down.
    Drain();
    Input::PressButton(VK_LBUTTON, false);
    Drain();
    const auto drags = Platform::Headless::TakeDrags();
    ASSERT_EQ(drags.size(), 1u) << hit;
    EXPECT_EQ(drags[0].window, window);
    EXPECT_EQ(drags[0].hitTest, hit);
    // The handler refers to this iteration's hit, so it is removed before the iteration ends.
    recorder.SetHandler(nullptr);
    DestroyWindow(window);
  }
}

}  // namespace
