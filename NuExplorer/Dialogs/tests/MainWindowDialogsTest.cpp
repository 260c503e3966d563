// The main window as the host of the program's dialogs: the generic dialog
// from a request (through a probe maker), modal and hosted, single-dialog
// ids, the modal registry, the throttled error popups on the fake clock,
// the recycle-bin results, the older sign-in step and its popup at close,
// the results of the older sign-in dialogs, and what goes to the UI program.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/OrbCommonDlg.h"
#include "controls/OrbCommonTimerDlg.h"
#include "controls/OrbDialog.h"
#include "NuCommon/AppRunState.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/CommonDialogMaker.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Dialog/Dialog.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/Dialog/TemplateWriter.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"
#include "Platform/Window/WindowPos.h"
#include "testsupport/Flag.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

std::string U8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// The words are built once, on first use, and live until the program ends. The dialogs hand out a
// raw pointer into this vector, on several threads, so it must not change or move after that.
const std::vector<WORD>& ProbeTemplate() {
  static const std::vector<WORD> words = [] {
    Platform::DialogTemplateWriter t;
    t.Dialog(WS_POPUP, 0, 200, 100, u"", 9, u"Pretendard");
    return t.Words();
  }();
  return words;
}

// A dialog the probe maker makes: it ends itself with `endCode` once shown,
// or stays until it is closed (endCode < -1).
class ProbeDialog : public COrbDialog {
 public:
  // A private message the dialog posts to itself from OnInitDialog, so that it ends from its
  // running message loop and not while it is still being set up.
  static constexpr UINT kEnd = WM_APP + 31;
  // Below -1, so the test `m_endCode >= -1` in OnInitDialog fails and no ending message is posted.
  // An end code of 1 passes the test and the dialog ends itself with 1.
  static constexpr int kStays = -2;
  // The resource id 0 is not used to find a template: a modal run takes the in-memory one set
  // here, and a hosted run takes the same one in Create.
  ProbeDialog(CGlobalPopupController* host, int endCode) : COrbDialog(0, host), m_endCode(endCode) {
    InitModalIndirect(reinterpret_cast<LPCDLGTEMPLATE>(ProbeTemplate().data()));
  }
  // The way a hosted dialog gets its window. With a gate set, the calling thread is held here
  // before any window exists, which lets a test close the dialog in that gap. The result of the
  // wait is ignored, so after 20 seconds the window is made anyway.
  BOOL Create(UINT, CWnd* parent) override {
    if (gate) gate->Wait(20s);
    return CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(ProbeTemplate().data()), parent);
  }
  using CDialog::Create;
  // Runs on the dialog's own thread. The window handle and the icon are stored before `made` is
  // raised, so a thread that has waited for `made` can read both. `made` can still be raised after
  // the ending message is posted, because this same thread handles that message only once it is
  // back in its loop.
  BOOL OnInitDialog() override {
    if (!COrbDialog::OnInitDialog()) return FALSE;
    window = m_hWnd;
    bigIcon = reinterpret_cast<HICON>(::SendMessageW(m_hWnd, WM_GETICON, ICON_BIG, 0));
    // Read while the window is being set up, so whoever hosts the dialog must have set the owner
    // before the window is created. A modal run leaves it null and records false.
    seen->hosted = m_pModelessOwner != nullptr;
    seen->shown.Raise();
    if (m_endCode >= -1) PostMessage(kEnd, 0, 0);
    made.Raise();
    return TRUE;
  }
  LRESULT OnEnd(WPARAM, LPARAM) {
    EndDialog(m_endCode);
    return 0;
  }
  std::atomic<HWND> window{nullptr};
  std::atomic<HICON> bigIcon{nullptr};
  // What it was when shown, kept by the maker: a dialog that ends deletes itself.
  struct Seen {
    std::atomic<bool> hosted{false};
    testsupport::Flag shown;
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  // Raised once the window exists.
  testsupport::Flag made;
  // Not owned. It is set by the maker before the dialog is handed out, and the flag must live
  // until Create has finished waiting on it.
  const testsupport::Flag* gate = nullptr;

 private:
  int m_endCode;
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ProbeDialog, COrbDialog)
ON_MESSAGE(ProbeDialog::kEnd, OnEnd)
END_MESSAGE_MAP()

// What the maker was asked for, and what it makes: no dialog (0), a dialog
// that ends at once with 1, or one that stays (kStays).
struct Made {
  // A copy, so a test can look at it after the caller's own request is gone.
  OrbCommonDlgRequest request;
  CommonDialogLook look;
  // Null when the maker made no dialog. A dialog that ends deletes itself, so follow this pointer
  // only while the dialog is known to be open; for one that ends by itself use `seen`.
  ProbeDialog* dialog = nullptr;  // owned by whoever runs it
  std::shared_ptr<ProbeDialog::Seen> seen;  // outlives the dialog
};
// Puts itself in place of the program's dialog maker for its lifetime and records each request.
// The installed callback holds `this`, so no thread may still be asking for a dialog when the
// object goes away. In the fixture's tests it is gone before TearDown closes the window.
class ProbeMaker {
 public:
  enum Kind { kNone, kEndsWithOne, kStays };
  explicit ProbeMaker(Kind kind) : m_kind(kind) {
    // May be called on several threads at once: the kind and the gate are atomics, and the list is
    // changed only under the lock.
    CommonDialogs::SetMaker([this](const OrbCommonDlgRequest& request, const CommonDialogLook& look,
                                   CGlobalPopupController* host) -> COrbDialog* {
      ProbeDialog* dialog = nullptr;
      if (m_kind != kNone) dialog = new ProbeDialog(host, m_kind == kEndsWithOne ? 1 : ProbeDialog::kStays);
      if (dialog) dialog->gate = m_gate;
      {
        std::lock_guard lock(m_lock);
        // A request is recorded even when no dialog is made, with null pointers. Tests of kind
        // kNone rely on this to count popups and read their texts without opening a window.
        m_made.push_back({request, look, dialog, dialog ? dialog->seen : nullptr});
      }
      m_changed.notify_all();
      return dialog;
    });
  }
  ~ProbeMaker() { CommonDialogs::SetMaker(nullptr); }
  // Applies to dialogs made from now on. One that is already open keeps the end code it was built
  // with, so a test can leave the first dialog open and let the next one end by itself.
  void SetKind(Kind kind) { m_kind = kind; }
  void SetGate(const testsupport::Flag* gate) { m_gate = gate; }
  // Returns a copy taken under the lock, so a caller can walk it while other threads add requests.
  std::vector<Made> MadeSoFar() {
    std::lock_guard lock(m_lock);
    return m_made;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const Made& made : MadeSoFar()) texts.push_back(U8(made.request.Message));
    return texts;
  }
  void Clear() {
    std::lock_guard lock(m_lock);
    m_made.clear();
  }
  // The index-th dialog made, once its window exists; null when it was not
  // made or did not come up in time.
  ProbeDialog* WaitShown(std::size_t index) {
    ProbeDialog* dialog = nullptr;
    {
      std::unique_lock lock(m_lock);
      if (!m_changed.wait_for(lock, 20s, [&] { return m_made.size() > index; })) return nullptr;
      dialog = m_made[index].dialog;
    }
    return dialog && dialog->made.Wait(20s) ? dialog : nullptr;
  }

 private:
  std::atomic<Kind> m_kind;
  std::atomic<const testsupport::Flag*> m_gate{nullptr};
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Made> m_made;
};

// An account that reaches no server: sign-in and token refresh return result 0, there is no server
// manager, and a logout is only counted. Its unique key and login id are the values the tests look
// for in refresh calls and captions.
class SignedInAccount : public CAccount {
 public:
  SignedInAccount() : CAccount(Data()) {}
  static CAccountData Data() {
    CAccountData data;
    data.m_strUniqueKey = u"dialogs-1";
    data.m_nType = 50;
    data.m_strLoginId = u"dan@example.test";
    return data;
  }
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override {
    // Counted before the flag is raised, so a thread that has waited for `loggedOut` sees the new
    // count.
    ++logouts;
    loggedOut.Raise();
    return 1;
  }
  bool HasClient() override { return true; }
  CServerManager* CreateServerManager() override { return nullptr; }
  std::atomic<int> logouts{0};
  testsupport::Flag loggedOut;
};

// An active account for the scope of the object.
class SignedIn {
 public:
  // `onUiThread` runs the sign-out where the window reads the active
  // account, as the program signs out: without it, on the calling thread.
  explicit SignedIn(std::function<void(std::function<void()>)> onUiThread = nullptr)
      : m_onUiThread(std::move(onUiThread)) {
    // Listed first and made active second; the destructor undoes the two in the opposite order, so
    // the active account is one that is still listed.
    CAccountManager::GetInstance()->AddAccount(m_account);
    CAccountManager::GetInstance()->SetActiveAccount(m_account);
  }
  ~SignedIn() {
    // The lambda holds the account pointer itself and not this object, so it can be run on another
    // thread. This class does not delete the account; after the removal the pointer must not be
    // used.
    auto signOut = [account = m_account] {
      CAccountManager::GetInstance()->SetActiveAccount(nullptr);
      CAccountManager::GetInstance()->RemoveAccount(account);
    };
    if (m_onUiThread)
      m_onUiThread(signOut);
    else
      signOut();
  }
  SignedInAccount* Account() const { return m_account; }

 private:
  std::function<void(std::function<void()>)> m_onUiThread;
  SignedInAccount* m_account = new SignedInAccount;
};

// The user-interface program, recorded.
class RecordingBridge : public UIProgramBridge {
 public:
  RecordingBridge() { UIProgram::SetBridge(this); }
  ~RecordingBridge() override { UIProgram::SetBridge(nullptr); }
  // Wraps the key in angle brackets, so a text that came through the bridge can be told from the
  // bare key: IDS_APP_NAME becomes <IDS_APP_NAME>.
  CString GetLocalString(const CStringA& key) override { return CString(u"<") + CString(key) + CString(u">"); }
  void NotifyLogin(const CAccountData&) override {}
  void SendAction(const CStringA&, const CString&) override {}
  void HandleWindowsDisplay(const CStringA& name, bool show) override {
    Note(std::string(show ? "show " : "hide ") + name.GetString());
  }
  void SetConditionalAccessPolicy(const CString&) override {}
  void ShowOnboardDialog() override {}
  void RefreshSync11Setting(const CStringA& reason) override { Note(std::string("sync ") + reason.GetString()); }
  void ShowMessageDlg(const CString& title, const CString& content, bool modal, int style, int type,
                      std::function<void()> onOk, std::function<void()> onCancel, HWND owner) override {
    // The text is title, content, modal, style, type, then whether an OK action, a Cancel action
    // and an owner window were given. A non-modal call of style 2 with only a Cancel action ends
    // in 0|2|0|-|cancel|owner.
    Note("message " + U8(title) + "|" + U8(content) + "|" + std::to_string(modal) + "|" + std::to_string(style) +
         "|" + std::to_string(type) + "|" + (onOk ? "ok" : "-") + "|" + (onCancel ? "cancel" : "-") + "|" +
         (owner ? "owner" : "-"));
    // Answers at once as if the user had pressed Cancel. The call is recorded first, so a test
    // that waits for its Cancel action finds the record already there.
    if (onCancel) onCancel();
  }
  void ShowTrayDialog() override { Note("tray dialog"); }
  void NotifyProxyAuthenticateFail() override { Note("proxy"); }
  std::vector<std::string> Calls() {
    std::lock_guard lock(m_lock);
    return m_calls;
  }

 private:
  void Note(std::string call) {
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(call));
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

// The real main window with hooks for the tests: it tells when it is ready, keeps balloon texts
// instead of showing them, and counts the hosted dialogs that have ended. The fields filled on the
// window's thread have locks of their own, because the tests read them from another thread.
class DialogsMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    // Raised after the base class has finished its set-up, so a test that has waited for it can
    // use m_hWnd and send messages.
    ready.Raise();
    return result;
  }
  void ShowInfoBalloon(CString text) override {
    std::lock_guard lock(balloonLock);
    balloons.push_back(U8(text));
  }
  using CDevAvizeMainDlg::OnServerConnectionErrMsg;
  LRESULT CountPopupDestroyed(WPARAM wParam, LPARAM lParam) {
    // This handler takes the place of the base class's entry for the message, so it has to call
    // the base handler itself. The count goes up only afterwards: when WaitHostedEnds returns, the
    // window has already dealt with the end of that dialog.
    const LRESULT result = OnPopupDestroyed(wParam, lParam);
    {
      std::lock_guard lock(endsLock);
      ++ends;
    }
    endsChanged.notify_all();
    return result;
  }
  // Until `count` hosted dialogs have told their end.
  bool WaitHostedEnds(int count) {
    std::unique_lock lock(endsLock);
    return endsChanged.wait_for(lock, 20s, [&] { return ends >= count; });
  }
  // Without an argument it counts the whole registry, otherwise only the entries for that window.
  // It takes the window's own lock, as dialogs register from other threads.
  std::size_t ModalCount(HWND only = nullptr) {
    EnterCriticalSection(&m_tsModal);
    const std::size_t count = only ? m_modalDlgs.count(only) : m_modalDlgs.size();
    LeaveCriticalSection(&m_tsModal);
    return count;
  }
  testsupport::Flag ready;
  std::mutex balloonLock;
  std::vector<std::string> balloons;
  std::mutex endsLock;
  std::condition_variable endsChanged;
  int ends = 0;

 protected:
  DECLARE_MESSAGE_MAP()
};
// The most derived map is searched first, so the entry here is found before the one the base class
// has for the same message.
BEGIN_MESSAGE_MAP(DialogsMainDlg, CDevAvizeMainDlg)
ON_MESSAGE(WM_NCM_POPUP_DESTROYED, CountPopupDestroyed)
END_MESSAGE_MAP()

// The main window running its modal loop on a thread of its own.
class MainWindowDialogsTest : public ::testing::Test {
 protected:
  // DoModal blocks until the window closes, so it gets its own thread, which is then the UI thread
  // of the tests. The test body starts only when the window is ready.
  void SetUp() override {
    m_thread = std::thread([this] {
      m_dialog.DoModal();
      m_ended.Raise();
    });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
  }
  void TearDown() override {
    // A test may have closed the window itself; then the handle is gone and only the join is left.
    // The join is needed in both cases, since destroying a thread object that is still joinable
    // ends the program.
    if (!m_ended.IsRaised()) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
  }
  std::function<void(std::function<void()>)> UiThread() {
    return [this](std::function<void()> body) { RunOnUiThread(std::move(body)); };
  }
  // Runs `body` on the UI thread after every message posted before it.
  void RunOnUiThread(std::function<void()> body) {
    // The lambda refers to this flag and to `body` on the caller's stack, so the call waits until
    // it has run. The assertions leave only this helper, not the calling test: a failure is
    // reported and the test goes on.
    testsupport::Flag done;
    ASSERT_TRUE(m_dialog.RunOnUiThread(
        [&] {
          body();
          done.Raise();
          return 0;
        },
        true));
    ASSERT_TRUE(done.Wait(20s));
  }
  std::size_t HostedCount() {
    std::size_t count = 0;
    // Read on the UI thread, behind all that was posted before. A test that posts a creation
    // request and then calls this needs no other wait for the request to be handled.
    RunOnUiThread([&] { count = m_dialog.GetModelessDlgCount(); });
    return count;
  }

  DialogsMainDlg m_dialog;
  std::thread m_thread;
  testsupport::Flag m_ended;
};

TEST_F(MainWindowDialogsTest, ARequestBecomesAModalDialogWithTheProgramsIconAndTheResolvedLook) {
  ProbeMaker maker(ProbeMaker::kEndsWithOne);
  const CString ok = OrbCommon::GetResourceStringOr(1004, u"확인");
  const CString cancel = OrbCommon::GetResourceStringOr(1003, u"취소");
  struct Case {
    int type;
    int width;
    const char16_t* title;
    int layout;
    std::vector<std::pair<CString, int>> buttons;
    int lookWidth;
    const char* caption;
  };
  // Type 0 gives OK and Cancel, type 1 only OK, and 3 and -5 no buttons, where 3 also sets the
  // layout. A width of -1 becomes 400, while other values stay as they are, even 0. An empty title
  // falls back to the app name's key, which stays bare while no UI program is connected.
  const Case cases[] = {
      {0, -1, u"", 0, {{ok, 1}, {cancel, 2}}, 400, "IDS_APP_NAME"},
      {1, 380, u"Title", 0, {{ok, 1}}, 380, "Title"},
      {3, 480, u"", 3, {}, 480, "IDS_APP_NAME"},
      {-5, 0, u"", 0, {}, 0, "IDS_APP_NAME"},
  };
  for (const Case& c : cases) {
    maker.Clear();
    OrbCommonDlgRequest request;
    request.Message = u"Body";
    request.Type = c.type;
    request.Width = c.width;
    request.Caption = c.title;
    EXPECT_EQ(m_dialog.OnCreateOrbCommonDlg(&request), 1) << c.type;
    const std::vector<Made> made = maker.MadeSoFar();
    ASSERT_EQ(made.size(), 1u);
    const CommonDialogLook& look = made[0].look;
    EXPECT_EQ(look.buttonLayout, c.layout) << c.type;
    ASSERT_EQ(look.buttons.size(), c.buttons.size()) << c.type;
    for (std::size_t i = 0; i < c.buttons.size(); ++i) {
      EXPECT_EQ(look.buttons[i].text, c.buttons[i].first);
      EXPECT_EQ(look.buttons[i].command, c.buttons[i].second);
    }
    EXPECT_EQ(look.width, c.lookWidth) << c.type;
    EXPECT_EQ(look.height, 166);
    EXPECT_EQ(U8(look.caption), c.caption) << c.type;
    EXPECT_FALSE(look.dark);
    EXPECT_EQ(look.background, 0xFFFFFFu);
    // Modal: registered as a modal window; the icon is the program's.
    ASSERT_TRUE(made[0].seen && made[0].seen->shown.Wait(20s)) << c.type;
    EXPECT_FALSE(made[0].seen->hosted) << c.type;
  }
  EXPECT_EQ(m_dialog.OnCreateOrbCommonDlg(nullptr), -1);
  // The dialogs are gone: the registry forgets them when it is walked.
  RunOnUiThread([&] { m_dialog.RestoreAllModalDlg(); });
  EXPECT_EQ(m_dialog.ModalCount(), 0u);

  // With the UI program the caption is its text of the key.
  RecordingBridge bridge;
  maker.Clear();
  OrbCommonDlgRequest request;
  request.Type = 1;
  m_dialog.OnCreateOrbCommonDlg(&request);
  ASSERT_EQ(maker.MadeSoFar().size(), 1u);
  EXPECT_EQ(U8(maker.MadeSoFar()[0].look.caption), "<IDS_APP_NAME>");
}

TEST_F(MainWindowDialogsTest, TheModalRegistryBringsLiveDialogsForwardAndForgetsTheGoneOnes) {
  ProbeMaker maker(ProbeMaker::kStays);
  testsupport::Flag returned;
  int result = 0;
  // ShowCommonDlg returns only when its dialog ends, so it runs beside the test. `result` is a
  // plain int and is read only after the join.
  std::thread modal([&] {
    result = m_dialog.ShowCommonDlg(u"stays", 5);
    returned.Raise();
  });
  // The dialog registers itself once its window exists.
  ProbeDialog* dialog = maker.WaitShown(0);
  ASSERT_NE(dialog, nullptr);
  HWND window = dialog->window.load();
  EXPECT_NE(dialog->bigIcon.load(), nullptr);  // the program's icon; the probe has none of its own
  // A window that is gone beside it.
  HWND gone = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(ProbeTemplate().data()), nullptr,
                                         nullptr, 0);
  m_dialog.AddModal(gone);
  DestroyWindow(gone);
  RunOnUiThread([&] { m_dialog.RestoreAllModalDlg(); });
  EXPECT_EQ(m_dialog.ModalCount(), 1u);
  EXPECT_EQ(m_dialog.ModalCount(window), 1u);
  EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

  // Closing every dialog ends the modal one; the UI program hides its windows.
  RecordingBridge bridge;
  RunOnUiThread([&] { m_dialog.CloseAllDlg(); });
  ASSERT_TRUE(returned.Wait(20s));
  modal.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(bridge.Calls(), std::vector<std::string>{"hide ALL"});
}

TEST_F(MainWindowDialogsTest, ASecondDialogOfTheSameSingleIdReplacesTheFirst) {
  ProbeMaker maker(ProbeMaker::kStays);
  testsupport::Flag firstReturned;
  std::thread first([&] {
    m_dialog.ShowCommonDlg(u"first", 10);
    firstReturned.Raise();
  });
  ProbeDialog* shown = maker.WaitShown(0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->m_nSingleDialogKind, 10);
  EXPECT_FALSE(firstReturned.IsRaised());
  // Changed before the second dialog is asked for, so that one ends by itself and its thread can
  // be joined. The first dialog keeps staying and can return only because the second, with the
  // same id 10, closes it.
  maker.SetKind(ProbeMaker::kEndsWithOne);
  std::thread second([&] { m_dialog.ShowCommonDlg(u"second", 10); });
  EXPECT_TRUE(firstReturned.Wait(20s));
  first.join();
  second.join();
  EXPECT_EQ(maker.Messages(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(MainWindowDialogsTest, HostedDialogsRunOnTheirOwnThreadAndLeaveTheRegistryWhenClosedEvenBeforeTheyExist) {
  ProbeMaker maker(ProbeMaker::kStays);
  const int id = m_dialog.ShowCommonDlgEx(u"hosted", 3, 1);
  EXPECT_GE(id, 0);
  ProbeDialog* dialog = maker.WaitShown(0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(::GetWindowThreadProcessId(dialog->window.load(), nullptr),
            ::GetWindowThreadProcessId(m_dialog.m_hWnd, nullptr));
  EXPECT_EQ(m_dialog.ModalCount(), 0u);  // hosted dialogs are not modal ones
  EXPECT_EQ(HostedCount(), 1u);
  m_dialog.CloseModelessDlg(id);
  // The dialog closes on its own thread and tells the window later, so the count may be read only
  // after its end has been handled.
  ASSERT_TRUE(m_dialog.WaitHostedEnds(1));
  EXPECT_EQ(HostedCount(), 0u);

  // Closed while its thread still waits to make the window: it closes as
  // soon as it is there.
  testsupport::Flag gate;
  maker.SetGate(&gate);
  const int early = m_dialog.ShowCommonDlgEx(u"early", -1, 0);
  EXPECT_GT(early, id);
  m_dialog.CloseModelessDlg(early);
  gate.Raise();
  ASSERT_TRUE(m_dialog.WaitHostedEnds(2));
  EXPECT_EQ(HostedCount(), 0u);

  // The recycle result closes its progress dialog by id; -1 closes none.
  maker.SetGate(nullptr);
  const int progress = m_dialog.ShowCommonDlgEx(u"progress", -1, 0);
  // Index 2, because the maker has already recorded `hosted` as 0 and `early` as 1.
  ASSERT_NE(maker.WaitShown(2), nullptr);
  // The recycle result also shows an error message. With this kind it is recorded without a
  // window, so the calls below do not wait for a user and the hosted count stays that of the
  // progress dialog.
  maker.SetKind(ProbeMaker::kNone);
  m_dialog.RecycleErrorHandle(1, -1, 1, 1, 1007);
  EXPECT_EQ(HostedCount(), 1u);
  m_dialog.RecycleErrorHandle(1, progress, 1, 1, 1007);
  ASSERT_TRUE(m_dialog.WaitHostedEnds(3));
  EXPECT_EQ(HostedCount(), 0u);
}

TEST(MainWindowPopupThrottleTest, TemporaryErrorsAtMostOnceInTenSecondsWhileSignedIn) {
  // Installed before the window is constructed and removed after the inner block has destroyed it,
  // so the window works on one clock for its whole life.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  {
    ProbeMaker maker(ProbeMaker::kNone);
    DialogsMainDlg dialog;
    const std::string temporary =
        U8(OrbCommon::GetResourceStringOr(1111, u"일시적 오류가 발생했습니다.\r\n잠시 후 다시 이용해 주세요"));
    // Signed out: every one is shown.
    EXPECT_FALSE(dialog.ShowCommonErrorMsg(u"", 380));
    EXPECT_FALSE(dialog.ShowCommonErrorMsg(u"", 380));
    EXPECT_EQ(maker.Messages(), (std::vector<std::string>{temporary, temporary}));
    maker.Clear();
    {
      SignedIn signedIn;
      // On the clock of this block: at 0 s shown, at 5 s held back, at 10 s shown again, so
      // exactly ten seconds is enough. The two named errors at 5 s do not restart the interval, or
      // the one at 10 s would be held back too.
      EXPECT_FALSE(dialog.ShowCommonErrorMsg(u"", 380));
      clock.Advance(5000);
      EXPECT_TRUE(dialog.ShowCommonErrorMsg(u"", 380));  // none shown
      EXPECT_FALSE(dialog.ShowCommonErrorMsg(u"Named", 380));  // a named error is never held back
      EXPECT_FALSE(dialog.ShowCommonErrorMsg(u"Named", 380));
      clock.Advance(5000);
      EXPECT_FALSE(dialog.ShowCommonErrorMsg(u"", 380));
      EXPECT_EQ(maker.Messages(), (std::vector<std::string>{temporary, "Named", "Named", temporary}));
      const std::vector<Made> made = maker.MadeSoFar();
      EXPECT_EQ(U8(made[0].request.IconPath), "image/common_ico_error.png");
      EXPECT_EQ(made[0].look.width, 380);

      // Many threads at once: one popup.
      clock.Advance(10000);
      maker.Clear();
      // The interval has just run out, so each of the eight threads would be allowed on its own.
      // Checking the time and storing the new one must be a single step, or several threads would
      // get through.
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dialog.ShowCommonErrorMsg(u"", 380); });
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(maker.MadeSoFar().size(), 1u);
    }
    // Once the quit released the accounts nothing is shown.
    maker.Clear();
    AppIsTerminated.store(1);
    EXPECT_TRUE(dialog.ShowCommonErrorMsg(u"Named", 380));
    // The flag is global to the process, so it is put back before the later tests run.
    AppIsTerminated.store(0);
    EXPECT_TRUE(maker.MadeSoFar().empty());
  }
  Platform::FakeClock::Uninstall();
}

TEST(MainWindowPopupThrottleTest, OneServerConnectionNoticeInSixtySecondsAndNoneInTheFirstSixty) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  {
    DialogsMainDlg dialog;
    const std::string notice =
        U8(OrbCommon::GetResourceStringOr(1036, u"네트워크를 다시 연결 중입니다.\r\n잠시만 기다려 주세요."));
    struct Step {
      ULONGLONG advance;
      std::size_t balloons;
    };
    // From the construction: 30 s none, 60 s still none, 61 s one, 30 s
    // later none, 61 s after the first the next.
    const Step steps[] = {{30000, 0}, {30000, 0}, {1000, 1}, {30000, 1}, {31000, 2}};
    // The balloon counts add up over the steps. The calls fall at 30, 60, 61, 91 and 122 seconds:
    // 60 is not yet enough and 61 is, so the wait must be longer than sixty seconds, and the next
    // notice comes 61 seconds after the first.
    for (const Step& step : steps) {
      clock.Advance(step.advance);
      EXPECT_EQ(dialog.OnServerConnectionErrMsg(12029, 0), 1);
      // Taken after the call and released at the end of each pass, because ShowInfoBalloon takes
      // the same lock during the next call.
      std::lock_guard lock(dialog.balloonLock);
      EXPECT_EQ(dialog.balloons.size(), step.balloons) << step.advance;
    }
    EXPECT_EQ(dialog.balloons.back(), notice);
  }
  Platform::FakeClock::Uninstall();
}

TEST(MainWindowRecycleResultTest, EachResultHasItsMessageOrNone) {
  ProbeMaker maker(ProbeMaker::kNone);
  DialogsMainDlg dialog;
  const auto text = [](std::uint32_t id, const char16_t* fallback) {
    return U8(OrbCommon::GetResourceStringOr(id, CString(fallback)));
  };
  const std::string missing = text(1043, u"존재하지 않는 파일입니다.");
  const std::string sameFile = text(1045, u"동일한 파일명이 존재합니다.");
  const std::string sameFolder = text(1046, u"동일한 폴더명이 존재합니다.");
  const std::string deleteFailed = text(1118, u"삭제에 실패했습니다. 다시 시도해 주세요.");
  const std::string restoreFailed = text(1121, u"복원에 실패했습니다. 다시 시도해 주세요.");
  const std::string partly = "일부 항목을 제외하고 완료했습니다.";
  struct Case {
    int operation, requestSize, failCount, lastCode;
    std::string message;  // empty: no dialog
  };
  // For a single item the code decides first; a code without a text of its own falls back to the
  // operation: 1 delete, 2 restore, 3 nothing. For several items the code is ignored: 2 of 3
  // failed, or even 0 of 3, gives the partial message, while 3 of 3 gives the operation's failure
  // text.
  const Case cases[] = {
      {1, 1, 1, 2006, missing},      {2, 1, 1, 1011, missing},     {1, 1, 1, 1057, missing},
      {2, 1, 1, 1009, sameFile},     {1, 1, 1, 1007, sameFile},    {1, 1, 1, 1006, sameFolder},
      {2, 1, 1, 1008, sameFolder},   {1, 1, 1, 500, deleteFailed}, {2, 1, 1, 500, restoreFailed},
      {3, 1, 1, 500, ""},            {1, 3, 2, 1009, partly},      {2, 3, 0, 2006, partly},
      {1, 3, 3, 1009, deleteFailed}, {2, 3, 3, 500, restoreFailed}, {3, 3, 3, 500, ""},
  };
  for (const Case& c : cases) {
    maker.Clear();
    dialog.RecycleErrorHandle(c.operation, -1, c.requestSize, c.failCount, c.lastCode);
    const std::vector<Made> made = maker.MadeSoFar();
    const std::string where = std::to_string(c.operation) + "/" + std::to_string(c.requestSize) + "/" +
                              std::to_string(c.failCount) + "/" + std::to_string(c.lastCode);
    if (c.message.empty()) {
      EXPECT_TRUE(made.empty()) << where;
      continue;
    }
    ASSERT_EQ(made.size(), 1u) << where;
    EXPECT_EQ(U8(made[0].request.Message), c.message) << where;
    EXPECT_EQ(made[0].request.Type, 1);
    EXPECT_EQ(made[0].look.width, 400);
    EXPECT_EQ(U8(made[0].request.IconPath), "image/common_ico_error.png");
    EXPECT_EQ(made[0].request.Modeless, 0);
  }
}

// An item gone from the trash (1011, 1057) has the signed-in account's trash
// views list again; other results, no account or no drive refresh nothing.
TEST(MainWindowRecycleResultTest, AnItemGoneFromTheTrashRefreshesTheAccountsTrashViews) {
  ProbeMaker maker(ProbeMaker::kNone);
  DialogsMainDlg dialog;
  std::vector<std::pair<std::string, DWORD>> refreshes;
  // The hook writes into a local of this test, so it is replaced by an empty set at the end;
  // otherwise a later refresh would reach a vector that is gone.
  SetNotifyMountHooks({.refreshRecycle = [&](const CString& id, DWORD waitMs) {
    refreshes.emplace_back(U8(id), waitMs);
  }});
  struct Case {
    int lastCode;
    bool signedIn, hasDrive, refreshed;
  } cases[] = {
      {1011, true, true, true}, {1057, true, true, true},  {2006, true, true, false},
      {1011, false, false, false}, {1011, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lastCode) + (c.signedIn ? " signed in" : "") + (c.hasDrive ? " drive" : ""));
    refreshes.clear();
    std::unique_ptr<SignedIn> signedIn;
    if (c.signedIn) signedIn = std::make_unique<SignedIn>();
    // The drive is put on the signed-in account, so a case with a drive must also be signed in;
    // with hasDrive alone this would follow a null pointer.
    if (c.hasDrive) signedIn->Account()->m_pDrive = new CDrive(nullptr);
    dialog.RecycleErrorHandle(2, -1, 1, 1, c.lastCode);
    if (c.refreshed)
      EXPECT_EQ(refreshes, (std::vector<std::pair<std::string, DWORD>>{{"dialogs-1", 5000}}));
    else
      EXPECT_TRUE(refreshes.empty());
  }
  SetNotifyMountHooks({});
}

TEST(MainWindowLoginErrorTest, EachOlderSignInResultHasItsMessageOrNone) {
  ProbeMaker maker(ProbeMaker::kNone);
  DialogsMainDlg dialog;
  const auto text = [](std::uint32_t id, const char16_t* fallback) {
    return U8(OrbCommon::GetResourceStringOr(id, CString(fallback)));
  };
  const std::string wrongId = text(1075, u"로그인 아이디가 일치하지 않습니다. 입력하신 아이디를 확인해 주세요.");
  const std::string already = text(1002, u"이미 로그인된 계정입니다.");
  const std::string network =
      text(1079, u"네트워크 문제로 로그인하지 못했습니다.\r\n연결 상태를 확인하시고 다시 로그인해 주세요.");
  const std::string temporary =
      text(1082, u"일시적인 오류로 로그인하지 못했습니다.\r\n다시 아이디와 비밀번호를 입력해 주세요.");
  struct Case {
    int result;
    std::string message;  // empty: nothing shown
  };
  // Results 6 and 12 are left out because they end the program; they have a death test of their
  // own. The call returns true whether or not a message is shown.
  const Case cases[] = {{2, wrongId},    {4, already},    {9, already},    {5, network},    {7, temporary},
                        {8, temporary},  {10, temporary}, {11, temporary}, {16, temporary}, {17, temporary},
                        {20, temporary}, {35, temporary}, {0, ""},         {1, ""},         {3, ""},
                        {13, ""},        {14, ""},        {15, ""},        {18, ""},        {19, ""}};
  for (const Case& c : cases) {
    maker.Clear();
    EXPECT_TRUE(dialog.ShowLoginErrorMessage(c.result));
    const std::vector<Made> made = maker.MadeSoFar();
    if (c.message.empty()) {
      EXPECT_TRUE(made.empty()) << c.result;
      continue;
    }
    ASSERT_EQ(made.size(), 1u) << c.result;
    EXPECT_EQ(U8(made[0].request.Message), c.message) << c.result;
    EXPECT_EQ(made[0].look.width, 380) << c.result;
  }
}

// 12 quits; 6 tells the user (text 1061) and quits to restart. The quit
// arms the watchdog, so each runs in a process of its own.
[[noreturn]] void LoginResultQuits(int result) {
  // The data and configuration folders are pointed at a temporary place before the window is made,
  // so the child process does not work on the user's own.
  testsupport::TempDir folders("kd-login-result-quit");
  ::setenv("XDG_DATA_HOME", folders.Path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", folders.Path().c_str(), 1);
  ProbeMaker maker(ProbeMaker::kNone);
  auto* dialog = new DialogsMainDlg;
  testsupport::Flag ended;
  // The detached thread refers to locals of this function. That holds because the function does
  // not return: each path leaves through _Exit, which ends the process without running
  // destructors.
  std::thread([&] {
    dialog->DoModal();
    ended.Raise();
  }).detach();
  if (!dialog->ready.Wait(20s)) std::_Exit(3);
  dialog->RunOnUiThread(
      [&] {
        dialog->ShowLoginErrorMessage(result);
        return 0;
      },
      true);
  if (!ended.Wait(20s)) std::_Exit(4);
  const std::vector<Made> made = maker.MadeSoFar();
  if (result == 6 && (made.size() != 1 || made[0].request.Message != OrbCommon::GetResourceString(1061)))
    std::_Exit(5);
  if (result == 12 && !made.empty()) std::_Exit(6);
  // The codes 3 to 6 name the step that failed; success is 40 plus the result, so 12 gives 52 and
  // 6 gives 46, and neither can be taken for a failure.
  std::_Exit(40 + result);
}

TEST(MainWindowLoginErrorDeathTest, TwelveQuitsAndSixQuitsAfterItsMessage) {
  // In this style the child starts the test program afresh and runs only this test, instead of
  // carrying on from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoginResultQuits(12), ::testing::ExitedWithCode(52), "");
  EXPECT_EXIT(LoginResultQuits(6), ::testing::ExitedWithCode(46), "");
}

TEST_F(MainWindowDialogsTest, TheOlderSignInStepsPopupIsClosedAndItsThreadJoinedBeforeTheWindowCloses) {
  ProbeMaker maker(ProbeMaker::kStays);
  {
    // Signed in: no step.
    SignedIn signedIn(UiThread());
    EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_DO_LOGIN, 0, 0), 1);
    EXPECT_EQ(m_dialog.m_hLoginThread, nullptr);
  }
  RunOnUiThread([&] { m_dialog.m_bNetworkAvailable = 1; });
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_DO_LOGIN, 0, 0), 1);
  // The step shows the temporary-error popup on its thread and waits in it.
  ASSERT_NE(maker.WaitShown(0), nullptr);
  // The popup is of the kind that stays, so the step cannot finish by itself and the second
  // message surely meets a running one.
  EXPECT_EQ(m_dialog.m_bLoginThreadRunning.load(), 1);
  // A second 2226 while it runs starts no second step.
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_DO_LOGIN, 0, 0), 1);
  EXPECT_EQ(maker.MadeSoFar().size(), 1u);
  // Closing: the popup is closed and the step has ended before the window is gone.
  ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
  // Raised when DoModal has returned, so the window's fields can be read here without its thread
  // changing them. TearDown sees the flag too and posts no second close.
  ASSERT_TRUE(m_ended.Wait(20s));
  EXPECT_EQ(m_dialog.m_bLoginThreadRunning.load(), 0);
  EXPECT_EQ(m_dialog.m_hLoginThread, nullptr);
}

TEST_F(MainWindowDialogsTest, TheUIProgramGetsMessageDialogsTheTrayDialogAndTheProxyRefusal) {
  RecordingBridge bridge;
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_SHOW_TRAY_DIALOG, 0, 0), 1);
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_PROXY_AUTH_FAILED, 0, 0), 1);
  // Answered with 1 like the others, but it must leave no trace: the list of calls below has no
  // entry for it.
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, kIgnoredMessage3926, 0, 0), 1);
  // The drive's message: posted, its Cancel action runs when the program answers.
  testsupport::Flag cancelled;
  // The first action is the one for Cancel and the second, null here, the one for OK; the last
  // argument arrives as the style. This shows in the recorded text as 2|0|-|cancel.
  m_dialog.PostMessageDlgRequest(u"ALERT_ROOT_FOLDER", u"content", [&] { cancelled.Raise(); }, nullptr, 2);
  EXPECT_TRUE(cancelled.Wait(20s));
  EXPECT_EQ(bridge.Calls(), (std::vector<std::string>{"tray dialog", "proxy",
                                                       "message ALERT_ROOT_FOLDER|content|0|2|0|-|cancel|owner"}));
}

// A dialog of the standard class with or without the account window's mark,
// on the test's thread.
HWND StandardDialog(bool accountWindow) {
  HWND window = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(ProbeTemplate().data()),
                                           nullptr, nullptr, 0);
  // The mark is the presence of the property; the value 1 only serves to make it non-null.
  if (accountWindow) SetPropW(window, u"AccountInfoDlg", reinterpret_cast<HANDLE>(1));
  return window;
}

TEST(MainWindowCloseOtherDialogsTest, OnlyTheProcesssStandardDialogsWithoutTheAccountMarkAreClosed) {
  HWND plain = StandardDialog(false);
  HWND account = StandardDialog(true);
  HWND other = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(plain && account && other);
  EnumWindows(&CDevAvizeMainDlg::CloseOtherDialogsProc, 0);
  std::vector<HWND> closed;
  MSG msg;
  // The windows belong to this thread, so a posted WM_CLOSE lands in this queue. The messages are
  // taken out but not dispatched, so no window closes here and all three are still there to be
  // destroyed at the end.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_CLOSE) closed.push_back(msg.hwnd);
  }
  EXPECT_EQ(closed, std::vector<HWND>{plain});
  for (HWND window : {plain, account, other}) DestroyWindow(window);
}

TEST_F(MainWindowDialogsTest, KickOutAndMaintenanceLogTheActiveAccountOutAndTellTheUser) {
  ProbeMaker maker(ProbeMaker::kNone);
  const std::string kickedOut = U8(OrbCommon::GetResourceStringOr(
      1071, u"타보 Quillet 탐색기에서 로그아웃되었습니다.\r\n다른 컴퓨터에서 접속했거나 비밀번호가 변경되었을 수 "
            u"있습니다."));
  struct Case {
    UINT message;
    int type;
  };
  // Each pass first sends the message with no active account. The account of a pass is signed out
  // at its end, so the second pass starts from the same state as the first.
  for (const Case c : {Case{WM_NCM_LOGGED_OUT_ELSEWHERE, 1}, Case{WM_NCM_LOGGED_OUT, 0}}) {
    // Without an active account nothing happens.
    maker.Clear();
    EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, c.message, 0, 0), 1);
    EXPECT_TRUE(maker.MadeSoFar().empty()) << c.message;
    SignedIn signedIn(UiThread());
    // SendMessage returns after the handler has run on the UI thread, so the logout and the popup
    // can be checked without waiting.
    EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, c.message, 0, 0), 1);
    EXPECT_EQ(signedIn.Account()->logouts.load(), 1) << c.message;
    const std::vector<Made> made = maker.MadeSoFar();
    ASSERT_EQ(made.size(), 1u) << c.message;
    EXPECT_EQ(made[0].request.Type, c.type);
    EXPECT_EQ(made[0].request.Modeless, 0);
    if (c.message == WM_NCM_LOGGED_OUT_ELSEWHERE) EXPECT_EQ(U8(made[0].request.Message), kickedOut);
    else EXPECT_EQ(made[0].look.width, 400);
  }
  // The deletion of an account goes to the tray's balloon.
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_DISK_LOGOUT_COMPLETE, 0, 0), 1);
  std::lock_guard lock(m_dialog.balloonLock);
  EXPECT_EQ(m_dialog.balloons,
            std::vector<std::string>{U8(OrbCommon::GetResourceStringOr(1804, u"계정 삭제가 완료되었습니다."))});
}

TEST_F(MainWindowDialogsTest, AnInvalidListedAccountIsToldAndUnmountedOnAThreadThatHoldsIt) {
  ProbeMaker maker(ProbeMaker::kNone);
  // A pointer that was never a listed account: dropped.
  SignedInAccount stranger;
  // The pointer travels in the LPARAM and could be stale, so the window has to find it among the
  // listed accounts before using it. This account is on the stack and not listed: no popup and no
  // unmount thread.
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_ACCOUNT_INVALID, 0, reinterpret_cast<LPARAM>(&stranger)), 1);
  EXPECT_TRUE(maker.MadeSoFar().empty());
  EXPECT_EQ(stranger.m_nUnmountThreads.load(), 0);

  SignedIn signedIn(UiThread());
  SignedInAccount* account = signedIn.Account();
  EXPECT_EQ(::SendMessageW(m_dialog.m_hWnd, WM_NCM_ACCOUNT_INVALID, 0, reinterpret_cast<LPARAM>(account)), 1);
  const std::vector<Made> made = maker.MadeSoFar();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(U8(made[0].request.Caption), "dan@example.test (dan@example.test)");
  EXPECT_EQ(U8(made[0].request.Message),
            U8(OrbCommon::GetResourceStringOr(1040, u"계정정보가 유효하지 않아 계정연결이 해제되었습니다.")));
  // Unlike the popups of a forced logout, this one is asked for as a hosted dialog.
  EXPECT_EQ(made[0].request.Modeless, 1);
  // The unmount thread logs the account out; the account's removal waits
  // for the thread to let it go.
  EXPECT_TRUE(account->loggedOut.Wait(20s));
}

TEST(MainWindowGenericDialogTest, TheControlLibrarysDialogIsBuiltFromTheRequestAndTheLook) {
  CommonDialogLook look;
  look.dark = true;
  look.background = 0x353331;
  look.text = 0xF2F0F0;
  look.third = 0x939190;
  look.fourth = 0x494746;
  look.scale = 1.5f;
  look.caption = u"Caption";
  look.width = 380;
  look.buttons = {{u"OK", 1}, {u"Cancel", 2}};
  OrbCommonDlgRequest request;
  request.Message = u"Message";
  request.Headline = u"Headline";
  request.IconPath = u"image/common_ico_error.png";
  request.Note = u"Note";
  request.ItemName = u"Item";
  request.ItemSuffix = u".txt";
  CDevAvizeMainDlg host;
  // The maker hands over ownership, so the test holds the dialog in a unique_ptr. The host is
  // declared before it and so outlives it. No window is created; only the fields filled from the
  // request and the look are checked.
  std::unique_ptr<COrbDialog> made(CommonDialogs::MakeGenericDialog(request, look, &host));
  auto* dialog = dynamic_cast<COrbCommonDlg*>(made.get());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dynamic_cast<COrbCommonTimerDlg*>(dialog), nullptr);
  EXPECT_EQ(dialog->m_pHost, &host);
  EXPECT_EQ(U8(dialog->m_strCaption), "Caption");
  EXPECT_EQ(U8(dialog->m_strMessage), "Message");
  EXPECT_EQ(U8(dialog->m_strHeadline), "Headline");
  EXPECT_EQ(U8(dialog->m_strIconPath), "image/common_ico_error.png");
  EXPECT_EQ(U8(dialog->m_strNote), "Note");
  EXPECT_EQ(U8(dialog->m_strItemName) + U8(dialog->m_strItemSuffix), "Item.txt");
  EXPECT_EQ(dialog->m_nWidth, 380);
  EXPECT_EQ(dialog->m_nButtonCount, 2);
  // The look sets no layout of its own here, and with two buttons the dialog ends up with layout
  // 5. Further down the buttons are cleared and layout 3 is given, and 3 is taken over unchanged.
  EXPECT_EQ(dialog->m_nButtonLayout, 5);
  EXPECT_EQ(U8(dialog->m_strButtonText[1]), "Cancel");
  EXPECT_EQ(dialog->m_nButtonResult[1], 2);
  EXPECT_TRUE(dialog->m_bDarkMode);
  EXPECT_EQ(dialog->m_clrBk, 0x353331u);
  EXPECT_EQ(dialog->m_clrText, 0xF2F0F0u);
  EXPECT_EQ(dialog->m_clrSub, 0x939190u);
  EXPECT_EQ(dialog->m_clrLine, 0x494746u);
  EXPECT_FLOAT_EQ(dialog->m_fScale, 1.5f);

  // A button layout of its own; an item line only with an item name; the
  // countdown dialog with its seconds and the command it presses.
  look.buttons.clear();
  look.buttonLayout = 3;
  // The suffix .txt stays in the request on purpose of the check below: without an item name the
  // dialog must leave the suffix out as well.
  request.ItemName = u"";
  request.UseTimer = 1;
  request.TimerSeconds = 10;
  request.TimerResult = 2;
  // The reset deletes the first dialog, so `dialog` must not be used from here on.
  made.reset(CommonDialogs::MakeGenericDialog(request, look, &host));
  auto* timer = dynamic_cast<COrbCommonTimerDlg*>(made.get());
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->m_nButtonCount, 0);
  EXPECT_EQ(timer->m_nButtonLayout, 3);
  EXPECT_TRUE(timer->m_strItemName.IsEmpty());
  EXPECT_TRUE(timer->m_strItemSuffix.IsEmpty());
  EXPECT_EQ(timer->m_nSecondsLeft, 10);
  EXPECT_EQ(timer->m_nExpiryResult, 2);
}

TEST_F(MainWindowDialogsTest, A3148RequestBecomesAHostedGenericDialogThatClosesById) {
  // On the heap because the message is posted and read later on the UI thread. The test does not
  // delete it: after the post the request belongs to the window. No probe maker is installed here,
  // so the dialog comes from the program's own maker.
  auto* request = new OrbCommonDlgRequest;
  request->Message = u"From a worker";
  request->Type = 1;
  request->Modeless = 1;
  ASSERT_TRUE(::PostMessageW(m_dialog.m_hWnd, WM_NCM_CREATE_COMMON_DLG, reinterpret_cast<WPARAM>(request), 0));
  EXPECT_EQ(HostedCount(), 1u);
  // The first hosted dialog of the window has the id 0.
  m_dialog.CloseModelessDlg(0);
  ASSERT_TRUE(m_dialog.WaitHostedEnds(1));
  EXPECT_EQ(HostedCount(), 0u);
}

}  // namespace
