// The hidden message window: registered callbacks, the closure message, and
// messages nobody registered.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Platform/Window.h"
#include "webview/MessageWnd.h"

using LoginSDK::MessageWnd;

namespace {

constexpr UINT kFirst = WM_APP + 100;
constexpr UINT kSecond = WM_APP + 101;

TEST(MessageWnd, IsAHiddenMessageOnlyWindow) {
  MessageWnd wnd;
  ASSERT_NE(wnd.GetHwnd(), nullptr);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"Client_MessageWindow", nullptr), wnd.GetHwnd());
  EXPECT_FALSE(IsWindowVisible(wnd.GetHwnd()));
  HWND handle = wnd.GetHwnd();
  { MessageWnd other; }  // the class is registered once and reused
  EXPECT_TRUE(IsWindow(handle));
}

TEST(MessageWnd, CallsTheLastCallbackRegisteredForAMessage) {
  MessageWnd wnd;
  std::vector<std::pair<WPARAM, LPARAM>> first, replaced;
  wnd.Register(kFirst, [&](WPARAM w, LPARAM l) { replaced.emplace_back(w, l); });
  wnd.Register(kFirst, [&](WPARAM w, LPARAM l) { first.emplace_back(w, l); });
  SendMessageW(wnd.GetHwnd(), kFirst, 7, 9);
  PostMessageW(wnd.GetHwnd(), kFirst, 8, 10);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(first, (std::vector<std::pair<WPARAM, LPARAM>>{{7, 9}, {8, 10}}));
  EXPECT_TRUE(replaced.empty());
}

TEST(MessageWnd, AnUnregisteredMessageReachesOnlyTheDefaultHandling) {
  MessageWnd wnd;
  int calls = 0;
  wnd.Register(kSecond, [&](WPARAM, LPARAM) { ++calls; });
  // WM_SETTEXT's default handling keeps the text: it was reached.
  EXPECT_EQ(SendMessageW(wnd.GetHwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"abc")), TRUE);
  EXPECT_EQ(GetWindowTextLengthW(wnd.GetHwnd()), 3);
  EXPECT_EQ(SendMessageW(wnd.GetHwnd(), kFirst, 1, 2), 0);
  EXPECT_EQ(calls, 0);

  // A registered message still reaches the default handling after its callback.
  bool called = false;
  wnd.Register(WM_SETTEXT, [&](WPARAM, LPARAM) { called = true; });
  SendMessageW(wnd.GetHwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"abcdef"));
  EXPECT_TRUE(called);
  EXPECT_EQ(GetWindowTextLengthW(wnd.GetHwnd()), 6);
}

TEST(MessageWnd, RunsAndFreesAPostedClosureOnItsThread) {
  MessageWnd wnd;
  int ran = 0;
  PostMessageW(wnd.GetHwnd(), MessageWnd::kRunClosure, reinterpret_cast<WPARAM>(new std::function<void()>([&] { ++ran; })), 0);
  PostMessageW(wnd.GetHwnd(), MessageWnd::kRunClosure, reinterpret_cast<WPARAM>(new std::function<void()>()), 0);
  PostMessageW(wnd.GetHwnd(), MessageWnd::kRunClosure, 0, 0);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(ran, 1);  // the empty closure is freed too (the leak checker sees it)
}

}  // namespace
