// Windows: classes, creation and destruction, attributes and the tree.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Platform/Win32/Error.h"
#include "WindowTestSupport.h"

using namespace WindowTest;

namespace {

// Checks the window layer through its Win32-style calls, comparing return values, GetLastError and
// the messages that reach a window procedure. Each test makes a Recorder before its windows: the
// Recorder sees to the class "Recorder" and collects what the procedure gets. That class is
// registered once for the whole process and shared by the tests, so a change made to it has to be
// undone before the test ends.
TEST(WindowClassTest, RegistersOnceAndKeepsItsStyle) {
  Recorder recorder;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"Recorder";
  // The Recorder above has already taken this name, so the call must give atom 0 although the
  // procedure differs from the registered one.
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  WCHAR name[32];
  EXPECT_EQ(GetClassNameW(window, name, 32), 8);
  EXPECT_EQ(std::u16string(name), u"Recorder");
  // The setter returns the previous value, which is 0 because "Recorder" is registered without a
  // style.
  EXPECT_EQ(SetClassLongPtrW(window, GCL_STYLE, CS_DBLCLKS), 0u);
  EXPECT_EQ(GetClassLongPtrW(window, GCL_STYLE), static_cast<ULONG_PTR>(CS_DBLCLKS));
  // Later tests use the same class and would otherwise get double-click messages.
  SetClassLongPtrW(window, GCL_STYLE, 0);
  // The upper-case spelling must find the class too: the error checked next is about its windows,
  // not about an unknown name. The refusal also keeps the class registered for the tests that
  // follow.
  EXPECT_EQ(UnregisterClassW(u"RECORDER", nullptr), FALSE);  // a window still uses it
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(window);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(WindowTest, CreationAndDestructionSendTheirMessagesInOrder) {
  Recorder recorder;
  HWND parent = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, u"parent");
  HWND child = MakeWindow(parent, WS_CHILD, u"child");
  ASSERT_TRUE(parent && child);
  // The filter also names messages that must not turn up, so a stray WM_SHOWWINDOW or WM_DESTROY
  // would break the comparisons below.
  const std::vector<UINT> lifecycle{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE,
                                    WM_MOVE,          WM_SHOWWINDOW, WM_DESTROY, WM_NCDESTROY};
  // The child lacks WS_VISIBLE, so no WM_SHOWWINDOW is expected, and WM_GETMINMAXINFO is expected
  // for the popup alone.
  EXPECT_EQ(recorder.Sequence(child, lifecycle),
            (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(recorder.Sequence(parent, lifecycle),
            (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE,
                               WM_SHOWWINDOW}));
  recorder.Clear();
  EXPECT_TRUE(DestroyWindow(parent));
  // The parent hears WM_DESTROY first and WM_NCDESTROY last.
  std::vector<std::pair<HWND, UINT>> order;
  // Sequence follows one window at a time; the order between parent and child needs the full list.
  for (const Seen& s : recorder.Messages())
    if (s.message == WM_DESTROY || s.message == WM_NCDESTROY) order.emplace_back(s.window, s.message);
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{
                       {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}}));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
}

TEST(WindowTest, RefusalsInCreationDestroyTheWindow) {
  struct Case {
    UINT message;
    LRESULT answer;
  };
  // The two messages refuse differently: WM_NCCREATE with FALSE, WM_CREATE with -1, since 0 from
  // WM_CREATE means that creation goes on.
  for (const Case& c : {Case{WM_NCCREATE, FALSE}, Case{WM_CREATE, -1}}) {
    Recorder recorder;
    recorder.SetHandler([&](HWND, UINT message, WPARAM, LPARAM, LRESULT& result) {
      if (message != c.message) return false;
      result = c.answer;
      return true;
    });
    EXPECT_EQ(MakeWindow(), nullptr) << c.message;
    ASSERT_FALSE(recorder.Messages(WM_NCDESTROY, WM_NCDESTROY).empty()) << c.message;
    // MakeWindow returned null, so the handle of the refused window is taken from the first
    // message it received.
    EXPECT_FALSE(IsWindow(recorder.Messages().front().window));
  }
}

TEST(WindowTest, OnlyTheOwnerThreadDestroysAWindow) {
  Recorder recorder;
  HWND window = MakeWindow();
  // The error is read inside the thread because the last error is kept per thread. Joining at once
  // keeps the captured handle valid and the later checks in order.
  std::thread([&] {
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST(WindowTest, HandlesAreNeverGivenOutTwice) {
  Recorder recorder;
  HWND first = MakeWindow();
  DestroyWindow(first);
  // The set starts with a handle that is already destroyed, so handing that one out again counts
  // as a repeat as well.
  std::set<HWND> seen{first};
  for (int i = 0; i < 10000; ++i) {
    HWND window = CreateWindowExW(0, u"Recorder", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // insert reports false for a handle that is already in the set. Each window is destroyed
    // before the next is made, so a layer that recycled handles would soon repeat one.
    ASSERT_TRUE(seen.insert(window).second);
    DestroyWindow(window);
  }
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(PostMessageW(first, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(WindowTest, LongsPropertiesAndText) {
  Recorder recorder;
  HWND window = MakeWindow(nullptr, WS_POPUP, u"title");
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 42), 0);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 42);
  // An 8-byte value at offset 8 fills bytes 8 to 15, the last place where one fits.
  EXPECT_EQ(SetWindowLongPtrW(window, 8, 7), 0);  // class extra bytes: 16
  EXPECT_EQ(GetWindowLongPtrW(window, 8), 7);
  // Offset 9 would need bytes 9 to 16, one past the end, so the read gives 0 and an error.
  EXPECT_EQ(GetWindowLongPtrW(window, 9), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_POPUP, WS_POPUP);

  int marker = 0;
  // The property is set, read and removed under three spellings, which must all reach one entry.
  // Removing it hands back the stored pointer.
  EXPECT_TRUE(SetPropW(window, u"AccountInfoDlg", &marker));
  EXPECT_EQ(GetPropW(window, u"accountinfodlg"), &marker);
  EXPECT_EQ(RemovePropW(window, u"ACCOUNTINFODLG"), &marker);
  EXPECT_EQ(GetPropW(window, u"AccountInfoDlg"), nullptr);

  WCHAR text[16];
  EXPECT_EQ(GetWindowTextW(window, text, 16), 5);
  EXPECT_EQ(std::u16string(text), u"title");
  EXPECT_EQ(GetWindowTextW(window, text, 3), 2);  // truncated, terminated
  EXPECT_EQ(std::u16string(text), u"ti");
  EXPECT_TRUE(SetWindowTextW(window, u"새 제목"));
  // Four UTF-16 units: three syllables and the space. The length counts characters, not UTF-8
  // bytes.
  EXPECT_EQ(GetWindowTextLengthW(window), 4);
  // Only the SetWindowTextW call counts; the title given at creation must not arrive as
  // WM_SETTEXT.
  EXPECT_EQ(recorder.Messages(WM_SETTEXT, WM_SETTEXT).size(), 1u);
  DestroyWindow(window);
}

TEST(WindowTest, TreeQueriesAndFinding) {
  Recorder recorder;
  HWND dialog = MakeWindow(nullptr, WS_POPUP, u"Dialog");
  // For a popup the parent argument names an owner; for the WS_CHILD windows below it names the
  // real parent, and the menu argument carries the control id.
  HWND owned = MakeWindow(dialog, WS_POPUP, u"Owned");
  HWND first = CreateWindowExW(0, u"Recorder", u"a", WS_CHILD, 0, 0, 10, 10, dialog, reinterpret_cast<HMENU>(1001),
                               nullptr, nullptr);
  HWND second = CreateWindowExW(0, u"Recorder", u"b", WS_CHILD, 0, 0, 10, 10, dialog,
                                reinterpret_cast<HMENU>(1002), nullptr, nullptr);
  // It has the class and title of dialog, so in the searches below only the parent argument tells
  // the two apart.
  HWND hidden = CreateWindowExW(0, u"Recorder", u"Dialog", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);

  EXPECT_EQ(GetParent(first), dialog);
  EXPECT_EQ(GetParent(owned), dialog);  // a top-level window's owner
  EXPECT_EQ(GetWindow(owned, GW_OWNER), dialog);
  EXPECT_EQ(GetDlgItem(dialog, 1002), second);
  EXPECT_EQ(GetDlgCtrlID(first), 1001);
  EXPECT_EQ(GetDlgItem(dialog, 7), nullptr);
  EXPECT_TRUE(IsChild(dialog, second));
  EXPECT_EQ(GetWindow(dialog, GW_CHILD), second);  // the newest child is on top
  EXPECT_EQ(GetWindow(second, GW_HWNDNEXT), first);

  EXPECT_EQ(FindWindowExW(nullptr, nullptr, u"recorder", u"Dialog"), dialog);
  EXPECT_EQ(FindWindowW(u"Recorder", u"Dialog"), dialog);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"Recorder", u"Dialog"), hidden);
  // The search starts behind second in the stacking order, and a null title matches any title.
  // Behind first there is nothing left, hence the null in the next check.
  EXPECT_EQ(FindWindowExW(dialog, second, u"Recorder", nullptr), first);
  EXPECT_EQ(FindWindowExW(dialog, first, u"Recorder", nullptr), nullptr);

  std::vector<HWND> listed;
  // The callback captures nothing, so the list travels through the LPARAM. Returning TRUE keeps
  // the enumeration going.
  EnumWindows([](HWND w, LPARAM p) { reinterpret_cast<std::vector<HWND>*>(p)->push_back(w); return TRUE; },
              reinterpret_cast<LPARAM>(&listed));
  EXPECT_NE(std::find(listed.begin(), listed.end(), dialog), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), hidden), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), first), listed.end());

  DestroyWindow(dialog);  // takes the owned window and the children along
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_FALSE(IsWindow(first));
  // The message-only window is not owned by dialog, so it needs a call of its own.
  DestroyWindow(hidden);
}

}  // namespace
