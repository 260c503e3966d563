// Run-time classes, message maps, reflection, subclassing and the
// PreTranslateMessage walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/MFC.h"

namespace {

// Handlers append here in the order they run, so a test can compare the whole sequence and notice
// a handler that ran twice or not at all.
std::vector<std::string> g_log;

class CBase : public CObject {
  DECLARE_DYNCREATE(CBase)
};
IMPLEMENT_DYNCREATE(CBase, CObject)

class CDerived : public CBase {
  // DECLARE_DYNAMIC supplies only the run-time class, without the factory that DECLARE_DYNCREATE
  // adds, which is why CreateObject gives null for this class further down.
  DECLARE_DYNAMIC(CDerived)
};
IMPLEMENT_DYNAMIC(CDerived, CBase)

TEST(RuntimeClassTest, KindsNamesAndCreation) {
  CDerived derived;
  EXPECT_TRUE(derived.IsKindOf(RUNTIME_CLASS(CBase)));
  EXPECT_TRUE(derived.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(derived.IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_STREQ(derived.GetRuntimeClass()->m_lpszClassName, "CDerived");
  CObject* made = RUNTIME_CLASS(CBase)->CreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetRuntimeClass(), RUNTIME_CLASS(CBase));
  delete made;
  EXPECT_EQ(RUNTIME_CLASS(CDerived)->CreateObject(), nullptr);  // not dynamically creatable
  CWnd* wnd = static_cast<CWnd*>(RUNTIME_CLASS(CWnd)->CreateObject());
  EXPECT_TRUE(wnd->IsKindOf(RUNTIME_CLASS(CCmdTarget)));
  delete wnd;
}

constexpr UINT kButton = 1001, kOther = 1002;

// A control that handles clicks and notifications itself when told to.
class CReflectingButton : public CWnd {
 public:
  bool takesClicks = false;
  bool takesNotify = false;

 protected:
  void OnReflectedClick() { g_log.push_back("child click"); }
  // The value stored in the result travels back as the return value of the parent's WM_NOTIFY. It
  // differs from the 9 that CParent stores, so the number alone shows who answered.
  void OnReflectedNotify(NMHDR*, LRESULT* result) {
    g_log.push_back("child notify");
    *result = 5;
  }
  DECLARE_MESSAGE_MAP()
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    // FALSE tells the framework that the child left the message alone, and the parent's map is
    // tried next. Only the base call below looks up the reflect entries, so returning early keeps
    // both handlers above from running.
    if (message == WM_COMMAND && !takesClicks) return FALSE;
    if (message == WM_NOTIFY && !takesNotify) return FALSE;
    return CWnd::OnChildNotify(message, wParam, lParam, result);
  }
};
BEGIN_MESSAGE_MAP(CReflectingButton, CWnd)
ON_CONTROL_REFLECT(BN_CLICKED, OnReflectedClick)
ON_NOTIFY_REFLECT(NM_CLICK, OnReflectedNotify)
END_MESSAGE_MAP()

class CParent : public CWnd {
 public:
  CReflectingButton button;
  int created = 0;

 protected:
  int OnCreate(LPCREATESTRUCT create) {
    ++created;
    return CWnd::OnCreate(create);
  }
  LRESULT OnPrivate(WPARAM wParam, LPARAM lParam) { return static_cast<LRESULT>(wParam + lParam); }
  void OnButton() { g_log.push_back("parent click"); }
  // The range entry covers 1002 to 1007 and passes on the id that matched, so the log shows which
  // command arrived.
  void OnRange(UINT id) { g_log.push_back("range " + std::to_string(id)); }
  void OnNotifyClick(NMHDR*, LRESULT* result) {
    g_log.push_back("parent notify");
    *result = 9;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CParent, CWnd)
ON_WM_CREATE()
ON_MESSAGE(WM_APP + 1, OnPrivate)
ON_BN_CLICKED(kButton, OnButton)
ON_COMMAND_RANGE(kOther, kOther + 5, OnRange)
ON_NOTIFY(NM_CLICK, kButton, OnNotifyClick)
END_MESSAGE_MAP()

class MessageMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"parent", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
    // The parent's window must exist by now because its handle becomes the button's parent;
    // kButton is the id that the parent's click and notify entries match.
    ASSERT_TRUE(parent.button.Create(nullptr, u"button", WS_CHILD, CRect(0, 0, 50, 20), &parent, kButton));
  }
  // Destroying the parent's window takes the button's window with it, while both C++ objects are
  // still alive.
  void TearDown() override { parent.DestroyWindow(); }
  CParent parent;
};

TEST_F(MessageMapTest, EntriesReachTheirMembers) {
  EXPECT_EQ(parent.created, 1);
  EXPECT_EQ(parent.SendMessage(WM_APP + 1, 2, 3), 5);
  EXPECT_EQ(CWnd::FromHandlePermanent(parent.m_hWnd), &parent);
  // With a zero lParam no control is named, so this travels as a plain command with nothing to
  // reflect: 1002 + 3 = 1005, inside the range.
  parent.SendMessage(WM_COMMAND, MAKEWPARAM(kOther + 3, 0), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"range 1005"}));
}

// A control's notification goes to the control's own map first; what it
// leaves reaches the parent's.
TEST_F(MessageMapTest, ControlNotificationsAreReflectedFirst) {
  struct Case {
    bool childTakes;
    std::string expected;
    LRESULT notifyResult;
  };
  for (const Case& c : {Case{true, "child", 5}, Case{false, "parent", 9}}) {
    g_log.clear();
    parent.button.takesClicks = parent.button.takesNotify = c.childTakes;
    // The handle in lParam identifies the control that gets the first chance at the click.
    parent.SendMessage(WM_COMMAND, MAKEWPARAM(kButton, BN_CLICKED), reinterpret_cast<LPARAM>(parent.button.m_hWnd));
    NMHDR header{parent.button.m_hWnd, kButton, NM_CLICK};
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, kButton, reinterpret_cast<LPARAM>(&header)), c.notifyResult);
    // Each message must leave exactly one entry. If the child took a click and the parent saw it
    // as well, the log would hold a third string and the comparison would fail.
    EXPECT_EQ(g_log, (std::vector<std::string>{c.expected + " click", c.expected + " notify"}));
  }
}

// A window made elsewhere, taken over by a control object: the map first,
// the old procedure for the rest.
LRESULT CALLBACK_Original(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // An answer that neither the map nor the default procedure gives, so 77 proves that a message
  // got as far as this procedure.
  if (message == WM_APP + 2) return 77;
  return DefWindowProcW(window, message, wParam, lParam);
}

class CSubclassed : public CWnd {
 public:
  int presubclassed = 0;

 protected:
  void PreSubclassWindow() override { ++presubclassed; }
  LRESULT OnMine(WPARAM, LPARAM) { return 11; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CSubclassed, CWnd)
ON_MESSAGE(WM_APP + 3, OnMine)
END_MESSAGE_MAP()

TEST(SubclassTest, DdxControlTakesOverTheDialogItem) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &CALLBACK_Original;
  wc.lpszClassName = u"Original";
  RegisterClassExW(&wc);
  HWND dialog = CreateWindowExW(0, u"Original", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // For a WS_CHILD window the menu argument carries the control id, so this is item 7, the one
  // DDX_Control looks up below.
  HWND item = CreateWindowExW(0, u"Original", u"", WS_CHILD, 0, 0, 10, 10, dialog, reinterpret_cast<HMENU>(7),
                              nullptr, nullptr);
  // No control object owns the dialog, so FromHandle makes a temporary wrapper. Temporary wrappers
  // stay out of the permanent map, hence the null expected from FromHandlePermanent.
  CWnd* temporary = CWnd::FromHandle(dialog);
  ASSERT_NE(temporary, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(dialog), nullptr);
  CSubclassed control;
  CDataExchange dx(temporary, FALSE);
  DDX_Control(&dx, 7, control);
  EXPECT_EQ(control.m_hWnd, item);
  EXPECT_EQ(control.presubclassed, 1);
  EXPECT_EQ(SendMessageW(item, WM_APP + 3, 0, 0), 11);
  EXPECT_EQ(SendMessageW(item, WM_APP + 2, 0, 0), 77);
  DDX_Control(&dx, 7, control);  // a second exchange changes nothing
  EXPECT_EQ(control.presubclassed, 1);
  EXPECT_EQ(control.UnsubclassWindow(), item);
  // With the old procedure back in place the map is out of the path: CALLBACK_Original passes
  // WM_APP + 3 to the default procedure, which returns 0 instead of 11.
  EXPECT_EQ(SendMessageW(item, WM_APP + 3, 0, 0), 0);
  DestroyWindow(dialog);
  // Frees the wrapper behind `temporary`, which dx also points to, so it has to follow the last
  // exchange.
  AfxDeleteTempWindows();
}

// The main window drops posted Enter keys (wParam 13) as the program's main
// window does; a sent one reaches the handler.
class CMainLike : public CWnd {
 public:
  int keys = 0;
  // TRUE means the message is used up and must not be dispatched. Key 14 gives FALSE and goes on
  // to its window.
  BOOL PreTranslateMessage(MSG* msg) override {
    return msg->message == WM_KEYDOWN && msg->wParam == 13;
  }

 protected:
  void OnKeyDown(UINT, UINT, UINT) { ++keys; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CMainLike, CWnd)
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

TEST(PreTranslateTest, APostedEnterIsDroppedOnTheWayUpASentOneIsHandled) {
  CMainLike main;
  ASSERT_TRUE(main.CreateEx(0, nullptr, u"main", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
  CWnd child;
  ASSERT_TRUE(child.Create(nullptr, u"", WS_CHILD, CRect(0, 0, 10, 10), &main, 5));
  // Four key messages are queued. Both 13s are dropped, the child's because the walk climbs from
  // the child to its parent; of the two 14s only the main window's reaches OnKeyDown.
  for (HWND target : {main.m_hWnd, child.m_hWnd}) {
    ::PostMessageW(target, WM_KEYDOWN, 13, 0);
    ::PostMessageW(target, WM_KEYDOWN, 14, 0);
  }
  ::PostMessageW(main.m_hWnd, WM_USER, 0, 0);
  MSG msg;
  // WM_USER was posted last and ends the loop; without it GetMessageW would block once the queue
  // was empty.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_USER) break;
    // A null stop window lets the walk go all the way up the parent chain.
    if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) ::DispatchMessageW(&msg);
  }
  EXPECT_EQ(main.keys, 1);  // the child has no handler; its 14 goes to the default
  // A sent message goes straight to the window procedure without passing the loop above, so even
  // 13 is counted.
  main.SendMessage(WM_KEYDOWN, 13, 0);
  EXPECT_EQ(main.keys, 2);
  main.DestroyWindow();
}

class CSelfDeleting : public CWnd {
 public:
  // Counted outside the object, because the test cannot look into a window that has deleted
  // itself.
  static int alive;
  CSelfDeleting() { ++alive; }
  ~CSelfDeleting() override { --alive; }

 protected:
  // Only valid for objects made with new, and nothing may touch a member after this returns.
  void PostNcDestroy() override { delete this; }
};
int CSelfDeleting::alive = 0;

TEST(LifetimeTest, PostNcDestroyComesLastAndTheObjectMayGo) {
  auto* window = new CSelfDeleting;
  ASSERT_TRUE(window->CreateEx(0, nullptr, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  // Copied now because `window` dangles once WM_CLOSE has been handled. The default handling
  // destroys the window, and PostNcDestroy deletes the object before SendMessageW returns.
  HWND handle = window->m_hWnd;
  EXPECT_EQ(CSelfDeleting::alive, 1);
  ::SendMessageW(handle, WM_CLOSE, 0, 0);
  EXPECT_EQ(CSelfDeleting::alive, 0);
  EXPECT_FALSE(::IsWindow(handle));
  EXPECT_EQ(CWnd::FromHandlePermanent(handle), nullptr);
}

}  // namespace
