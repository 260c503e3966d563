// A signed-in company-drive account afterwards: its logouts and deletion as
// the account manager handles them, the unmount thread, one logout at a
// time, and the access policy against the test server's address
// restriction and domain access list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/KelmoDriveAccount/tests/SignInFixture.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Volume.h"

namespace signin_test {
namespace {

// Holds the cookies CheckRequiredCookies asks for, plus a region, so a sign-in with it gets past
// the cookie checks.
constexpr const char16_t* kCookie = u"KD_SES=test-session;KD_SCHK=c1;kelmo_ses=k1;KELMO_RE_LOC=jp1";

class AccountLifecycle : public SignInFixture {
 protected:
  // The policy's state is static and outlives a test, so it is put back to "allowed" before and
  // after each one.
  void SetUp() override {
    SignInFixture::SetUp();
    CConditionalAccessPolicy::SetSuccess();
  }
  void TearDown() override {
    // Reset here as well, because a test that stops at a failed assertion would otherwise leave
    // the process-wide flag set for the next.
    MainWindow::SetForcedUpdateInProgress(false);
    CConditionalAccessPolicy::SetSuccess();
    SignInFixture::TearDown();
  }
  // The account signed in and listed, as after the main window's result 0.
  CKelmoDriveAccount* SignedIn(const char16_t* userIdNo = u"U100") {
    CKelmoDriveAccount* account = MakeAccount();
    // The query carries just the user id, which is enough: the parser needs a "?" and leaves the
    // outputs it finds no name for empty.
    account->SaveLoginData(CString(u"https://auth.kelmo.localhost/login/device/mSuccess?userIdNo=") + userIdNo, u"email",
                           u"", u"");
    account->HandleLoginCookie(kCookie);
    // The result is posted, not returned, so the messages have to run before it can be looked at.
    EXPECT_TRUE(PumpUntil([&] { return !listener.results.empty(); }));
    // The -1 stands in when no result came, so the check fails without reading an empty list.
    EXPECT_EQ(listener.results.empty() ? -1 : listener.results.back()->result, LOGIN_RESULT_SUCCESS);
    CAccountManager::GetInstance()->AddAccount(account);
    // Messages left over from the sign-in are run and then forgotten, so a test counts just what
    // its own steps cause.
    Drain();
    listener.Clear();
    return account;
  }
  // Runs the messages already posted to this thread.
  static void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  static int Logged(const LogCapture& capture, const std::string& part) {
    int n = 0;
    // Counts records, not occurrences: a record holding the text twice adds 1.
    for (const CapturedRecord& r : capture.records)
      n += Platform::Utf16ToUtf8(r.message).find(part) != std::string::npos;
    return n;
  }
};

// The three logouts of the active account, by how they are asked for.
TEST_F(AccountLifecycle, ALogoutOfTheActiveAccountTakesItDown) {
  // Each case pairs the way of asking with the event expected in the log. The server is told in
  // the first case alone, following the condition in Logout.
  struct Case {
    const char* name;
    int disconnected;
    bool forcedUpdate;
    bool serverLogout;  // 1026 with wParam 5
    const char* entry;
  } cases[] = {
      {"logout", 0, false, true, "[ACCOUNT_LOGOUT]"},
      {"disconnected", 1, false, false, "[ACCOUNT_DISCONNECTED_LOGOUT]"},
      {"forced update", 0, true, false, "[ACCOUNT_FORCE_UPDATE_LOGOUT]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The records belong to the listener's list and are freed here. An old result left in it would
    // end the wait in SignedIn before the new sign-in has answered.
    for (LoginResultRecord* r : listener.results) delete r;
    listener.results.clear();
    listener.serverLogouts.clear();
    CKelmoDriveAccount* account = SignedIn();
    // Set after the sign-in and cleared straight after the logout, so the flag covers the logout
    // alone.
    MainWindow::SetForcedUpdateInProgress(c.forcedUpdate);
    LogCapture capture;
    // The row and the full path go in; the log line is expected to show "Caller.cpp:42", without
    // the folders.
    LogoutParameter where{42, 0, "/src/Some/Caller.cpp", "Caller"};
    EXPECT_EQ(account->Logout(0, c.disconnected, &where), 1);
    MainWindow::SetForcedUpdateInProgress(false);

    EXPECT_EQ(Logged(capture, "Logout is triggered at Caller.cpp:42"), 1);
    EXPECT_EQ(Logged(capture, c.entry), 1);
    // Can be checked without pumping, because the server logout is sent synchronously and has been
    // handled when Logout returns.
    EXPECT_EQ(listener.serverLogouts.size(), c.serverLogout ? 1u : 0u);
    // The main window gets the cookie text exactly as the component reported it.
    if (c.serverLogout) EXPECT_EQ(listener.serverLogouts.front(), std::u16string(kCookie));
    EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), nullptr);
    EXPECT_EQ(account->GetDrive(), nullptr);
    EXPECT_FALSE(account->HasClient());
    // Still listed and stored; the record back as stored.
    EXPECT_EQ(CAccountManager::GetInstance()->GetAccountCount(), 1u);
    EXPECT_TRUE(CAccountManager::GetInstance()->AccountDB()->GetAccount(u"U100").has_value());
    // These notices are posted, so they need the message loop. Once the tray refresh is there, the
    // logout notice is expected to have arrived too.
    ASSERT_TRUE(PumpUntil([&] { return !listener.Of(UM_REFRESH_TRAY).empty(); }));
    ASSERT_EQ(listener.Of(UM_ACCOUNT_LOGOUT).size(), 1u);
    EXPECT_EQ(listener.Of(UM_ACCOUNT_LOGOUT).front().lParam, reinterpret_cast<LPARAM>(account));
    EXPECT_EQ(main.Count("detach"), 1);
    EXPECT_EQ(main.Count("release databases"), 1);
    // The sync folders go only once the main job queue is idle.
    const std::vector<std::string> calls = main.Calls();
    const auto wait = std::find(calls.begin(), calls.end(), "wait idle");
    // A missing "wait idle" would have the index one past the end, which fails the comparison as
    // well.
    EXPECT_LT(wait - calls.begin(), std::find(calls.begin(), calls.end(), "detach") - calls.begin());
    // Starts the next case with no account listed or active. The new instance does not know the
    // listener, so it is added again.
    AccountManagerDetails::ResetInstance();
    CAccountManager::GetInstance()->AddListener(listener.Wnd());
    main.Reset();
  }
}

TEST_F(AccountLifecycle, ALogoutOfAnotherAccountLeavesTheActiveOne) {
  CKelmoDriveAccount* active = SignedIn();
  // Listed but never signed in, so it differs from the active account, which is what this test
  // needs.
  CKelmoDriveAccount* other = MakeAccount(u"U200");
  CAccountManager::GetInstance()->AddAccount(other);
  other->m_nMountStatus = 1;  // mounting: not unmounted
  LogCapture capture;
  // Without a caller's position the "triggered" log line is left out; the logout itself runs the
  // same way.
  EXPECT_EQ(other->Logout(0, 0, nullptr), 1);
  EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), active);
  EXPECT_EQ(main.Count("detach"), 0);
  EXPECT_EQ(Logged(capture, "Logout with mount status 1"), 1);
  ASSERT_TRUE(PumpUntil([&] { return !listener.Of(UM_ACCOUNT_LOGOUT).empty(); }));
  EXPECT_EQ(listener.Of(UM_ACCOUNT_LOGOUT).front().lParam, reinterpret_cast<LPARAM>(other));
  // The other account's drive must survive, not just its place as the active one.
  ASSERT_NE(active->GetDrive(), nullptr);
}

TEST_F(AccountLifecycle, ADeletionRemovesTheAccountWithItsFolderOnly) {
  CKelmoDriveAccount* account = SignedIn();
  const std::string accounts = Native(CString(NuUtility::GetAppDataAccountsDir().c_str()));
  // A nested file makes the folder deletion recurse, so a removal that handles empty folders alone
  // would fail.
  std::filesystem::create_directories(accounts + "/U100/sub");
  std::ofstream(accounts + "/U100/sub/file") << "x";
  // A link in the folder is removed itself.
  const std::string outside = accounts + "/../outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/keep") << "x";
  // The link leads to a folder beside the accounts folder. Following it during the deletion would
  // remove the "keep" file checked below.
  std::filesystem::create_directory_symlink(outside, accounts + "/U100/link");

  // The delete event destroys the account, so the pointer must not be used after this call.
  EXPECT_EQ(account->Logout(1, 0, nullptr), 1);
  EXPECT_FALSE(std::filesystem::exists(accounts + "/U100"));
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep"));
  EXPECT_FALSE(CAccountManager::GetInstance()->AccountDB()->GetAccount(u"U100").has_value());
  EXPECT_EQ(CAccountManager::GetInstance()->GetAccountCount(), 0u);
  EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !listener.Of(UM_ACCOUNT_DELETED).empty(); }));
  // The deletion notice carries no account pointer, unlike the logout notice, since the object is
  // gone.
  EXPECT_EQ(listener.Of(UM_ACCOUNT_DELETED).front().lParam, 0);

  // Ids that are no plain name, and the empty one, remove nothing.
  for (const char16_t* id : {u"..\\outside", u"..", u""}) {
    SCOPED_TRACE(U8(CString(id)));
    Drain();
    listener.Clear();
    // As folder names under the accounts folder, "..\\outside" would lead to its sibling, ".." to
    // its parent and "" to the accounts folder itself, which is why both folders are checked to be
    // still there.
    CKelmoDriveAccount* odd = MakeAccount(id);
    CAccountManager::GetInstance()->AddAccount(odd);
    // The manager's handler is called directly, without Logout, so its own check of the id is what
    // is tested.
    CAccountManager::OnAccountCallbackReceived(ACCOUNT_LOGOUT_AND_DELETE, 0, 0, odd);
    EXPECT_TRUE(std::filesystem::exists(outside + "/keep"));
    EXPECT_TRUE(std::filesystem::exists(accounts));
    // The account still leaves the list; the refusal concerns just the folder.
    EXPECT_EQ(CAccountManager::GetInstance()->GetAccountCount(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return !listener.Of(UM_REFRESH_TRAY).empty(); }));
    EXPECT_EQ(listener.Of(UM_ACCOUNT_DELETED).size(), 1u);
  }
}

TEST_F(AccountLifecycle, AnUnknownEventOnlyRefreshesTheTray) {
  CKelmoDriveAccount* account = SignedIn();
  CAccountManager::OnAccountCallbackReceived(static_cast<ACCOUNT_CALLBACK_TYPE>(6), 0, 0, account);
  ASSERT_TRUE(PumpUntil([&] { return !listener.Of(UM_REFRESH_TRAY).empty(); }));
  // The tray refresh is the one message of any kind that may arrive.
  EXPECT_EQ(listener.Messages().size(), 1u);
  EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), account);
}

TEST_F(AccountLifecycle, TheUnmountThreadLogsTheAccountOutAndTellsOnlyThisProgramsWindow) {
  CKelmoDriveAccount* account = SignedIn();
  // A top-level window of this program under the title the thread looks for.
  HWND cloud = CreateWindowExW(0, u"KdSignInListener", u"클라우드 관리", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(cloud, nullptr);
  // Ties the extra window to the same listener, so what the thread posts to it is recorded there.
  SetWindowLongPtrW(cloud, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&listener));
  // Announced before the thread exists, so there is no moment in which the thread runs
  // unannounced. The counter is expected back at 0 below.
  account->BeginUnmountThread();
  account->m_nMountStatus = 3;
  HANDLE thread = CreateThread(nullptr, 0, &CAccountManager::UnmountThread, account, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Messages must be pumped while the thread works, because its search by title asks this thread's
  // windows for their texts.
  ASSERT_TRUE(PumpUntil([&] { return !listener.Of(UM_ACCOUNT_UNMOUNTED).empty(); }));
  // The posted message shows that the thread is nearly done, not that it has ended; the wait makes
  // the checks on the account below free of races.
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  const Message posted = listener.Of(UM_ACCOUNT_UNMOUNTED).front();
  EXPECT_EQ(posted.wParam, 2u);
  EXPECT_EQ(posted.lParam, reinterpret_cast<LPARAM>(account));
  EXPECT_EQ(account->m_nUnmountThreads.load(), 0);
  EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), nullptr);
  EXPECT_FALSE(account->HasClient());
  // The account's destruction does not wait any more.
  CAccountManager::GetInstance()->RemoveAccount(account);
  // Destroyed before the test ends, since the window holds a pointer to the fixture's listener.
  DestroyWindow(cloud);
}

// The main window's services with a real job queue: waiting for it to be
// idle waits for its jobs, and the test thread is woken when the wait begins.
class QueuedMainWindow : public FakeMainWindow {
 public:
  explicit QueuedMainWindow(HWND wake) : m_wake(wake) {}
  bool AddMainJob(std::function<void()> job) override {
    Note("job");
    // The real queue runs the job on its own, so a logout can really find one unfinished.
    return m_queue.Add(std::move(job));
  }
  void WaitMainJobQueueIdle() override {
    // Noted before the wait begins, so the test can see that the logout has reached this point
    // while it is still blocked.
    Note("wait idle");
    // WM_NULL does nothing when handled; it just gets a pump that sleeps for messages to test its
    // condition again.
    PostMessageW(m_wake, WM_NULL, 0, 0);
    m_queue.WaitIdle();
  }
  void Record(const std::string& call) { Note(call); }

 private:
  HWND m_wake;
  OrbAsync::OrbAsyncJobQueue<> m_queue{u"MainJobs"};
};

// A logout of the active account waits for the main job queue to be idle,
// then detaches the sync folders and then takes the mounted disk down.
TEST_F(AccountLifecycle, ALogoutUnmountsTheDiskAfterTheJobQueueIsIdle) {
  std::string noFuse;
  if (!Platform::Cbfs::IsFuseUsable(&noFuse)) {
    // Where privileged tests are required, a missing FUSE is a failure; elsewhere the test is
    // skipped.
    if (PrivilegedTestsRequired()) FAIL() << "FUSE is required here: " << noFuse;
    GTEST_SKIP() << "no FUSE here: " << noFuse;
  }
  QueuedMainWindow queued(listener.Hwnd());
  // Put in place before the sign-in, so that the main jobs of this account go to the real queue.
  // It is a local object, so the fixture's services are restored at the end.
  MainWindow::SetServices(&queued);
  CKelmoDriveAccount* account = SignedIn();
  const std::string w = Platform::GetDriveMountFolder(u'W');
  // Status 2 goes with a mounted disk here: the mount point and the drive letter are both there,
  // and after the logout the status is 0 and both are gone.
  ASSERT_EQ(account->m_nMountStatus, 2);
  ASSERT_TRUE(IsMountPoint(w)) << w;
  EXPECT_NE(Platform::LogicalDriveList().find(u"W:\\"), std::u16string::npos);

  // A sync-folder job still running when the logout begins.
  std::promise<void> release;
  // A shared future can be copied into the job, which the queue stores as a std::function.
  std::shared_future<void> gate = release.get_future().share();
  queued.AddMainJob([&queued, gate] {
    // Limited to 60 seconds, so a test that fails before the release does not hang in the queue
    // for good.
    gate.wait_for(std::chrono::seconds(60));
    queued.Record("sync job done");
  });
  std::atomic<bool> done{false};
  // Runs on its own thread, because the logout sends messages to the window of this thread, which
  // must keep pumping to answer them.
  std::thread logout([&] {
    EXPECT_EQ(account->Logout(0, 0, nullptr), 1);
    done = true;
    // Wakes the pump after the flag is set; in the other order the pump could test the flag too
    // early and go back to sleep.
    PostMessageW(listener.Hwnd(), WM_NULL, 0, 0);
  });
  // The second condition ends the wait if the logout finishes without ever waiting for the queue,
  // so the checks below can report it.
  EXPECT_TRUE(PumpUntil([&] { return queued.Count("wait idle") > 0 || done; }));
  // Waiting: nothing detached, the disk still there.
  EXPECT_EQ(queued.Count("detach"), 0);
  EXPECT_TRUE(IsMountPoint(w));
  // Lets the job end, which makes the queue idle and the logout go on.
  release.set_value();
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  logout.join();

  const std::vector<std::string> calls = queued.Calls();
  // Gives the position of the first such call, or the number of calls when there is none.
  const auto at = [&](const char* call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("sync job done"), at("detach"));
  // Needed beside the check above: a missing "detach" would have the position past the end and so
  // count as later than the job.
  EXPECT_LT(at("detach"), static_cast<std::ptrdiff_t>(calls.size()));
  EXPECT_FALSE(IsMountPoint(w));
  EXPECT_EQ(Platform::LogicalDriveList().find(u"W:\\"), std::u16string::npos);
  EXPECT_EQ(account->m_nMountStatus, 0);
  EXPECT_EQ(account->GetDrive(), nullptr);
  EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !listener.Of(UM_ACCOUNT_LOGOUT).empty(); }));
  MainWindow::SetServices(&main);
}

// Every other way an account goes takes its mounted disk down with it.
TEST_F(AccountLifecycle, EveryWayAnAccountGoesUnmountsItsDisk) {
  std::string noFuse;
  if (!Platform::Cbfs::IsFuseUsable(&noFuse)) {
    if (PrivilegedTestsRequired()) FAIL() << "FUSE is required here: " << noFuse;
    GTEST_SKIP() << "no FUSE here: " << noFuse;
  }
  // The plain logout is left out, since the test before this one covers it.
  enum How { kDisconnected, kForcedUpdate, kDeleted, kUnmountThread };
  const struct {
    const char* name;
    How how;
  } cases[] = {{"disconnected logout", kDisconnected},
               {"forced-update logout", kForcedUpdate},
               {"deletion", kDeleted},
               {"unmount thread", kUnmountThread}};
  const std::string w = Platform::GetDriveMountFolder(u'W');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round signs in anew and so mounts the disk again; the check that follows keeps a failed
    // mount from passing as a successful unmount.
    CKelmoDriveAccount* account = SignedIn();
    ASSERT_TRUE(IsMountPoint(w)) << w;
    switch (c.how) {
      case kDisconnected:
        EXPECT_EQ(account->Logout(0, 1, nullptr), 1);
        break;
      case kForcedUpdate:
        MainWindow::SetForcedUpdateInProgress(true);
        EXPECT_EQ(account->Logout(0, 0, nullptr), 1);
        MainWindow::SetForcedUpdateInProgress(false);
        break;
      case kDeleted:
        EXPECT_EQ(account->Logout(1, 0, nullptr), 1);
        // The deletion destroyed the account, and the null pointer makes the checks after the
        // switch skip it.
        account = nullptr;
        break;
      case kUnmountThread: {
        account->BeginUnmountThread();
        account->m_nMountStatus = 3;
        HANDLE thread = CreateThread(nullptr, 0, &CAccountManager::UnmountThread, account, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // Its search for the window by title asks this thread's windows
        // for their texts: the messages it sends are served meanwhile.
        const ULONGLONG deadline = GetTickCount64() + 30000;
        // Stays a timeout if the loop body never runs, so the check after the loop fails then too.
        DWORD r = WAIT_TIMEOUT;
        for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
          // The time left is worked out anew each turn, so the messages served do not extend the
          // 30 seconds.
          r = MsgWaitForMultipleObjects(1, &thread, FALSE, static_cast<DWORD>(deadline - now), QS_SENDMESSAGE);
          // The thread's end, a timeout or an error leaves the loop; just a sent message keeps it
          // going.
          if (r != WAIT_OBJECT_0 + 1) break;
          MSG msg;
          // Delivers the sent messages and leaves the posted ones in the queue, as in LogoutLock.
          PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        }
        EXPECT_EQ(r, WAIT_OBJECT_0);
        CloseHandle(thread);
        break;
      }
    }
    EXPECT_FALSE(IsMountPoint(w));
    if (account) {
      EXPECT_EQ(account->m_nMountStatus, 0);
      EXPECT_EQ(account->GetDrive(), nullptr);
    }
    EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), nullptr);
    // Runs the posted notices while the accounts they point to still exist, before the manager is
    // replaced.
    Drain();
    AccountManagerDetails::ResetInstance();
    CAccountManager::GetInstance()->AddListener(listener.Wnd());
    main.Reset();
  }
}

// Another thread logs out while the main window's thread asks for a logout
// too: the waiting main window still answers what the other thread sends it.
TEST_F(AccountLifecycle, AMainWindowLogoutDuringAnotherThreadsLogoutEnds) {
  CKelmoDriveAccount* first = SignedIn();
  // Never active, so its logout has nothing to take down once the first account is gone.
  CKelmoDriveAccount* second = MakeAccount(u"U200");
  CAccountManager::GetInstance()->AddAccount(second);

  // Told when the other thread holds the logout lock (its first log line).
  struct Signal final : OrbLog::OrbLoggerInterface {
    void Trace(std::u16string_view, std::u16string_view, const std::source_location&) override {}
    void Debug(std::u16string_view, std::u16string_view, const std::source_location&) override {}
    void Info(std::u16string_view, std::u16string_view, const std::source_location&) override {}
    // The exchange lets one matching line through per run; fulfilling the same promise twice would
    // throw.
    void Warn(std::u16string_view, std::u16string_view m, const std::source_location&) override {
      if (m.find(u"Logout is triggered at Worker.cpp") != std::u16string_view::npos && !set.exchange(true))
        held.set_value();
    }
    void Error(std::u16string_view, std::u16string_view, const std::source_location&) override {}
    void Critical(std::u16string_view, std::u16string_view, const std::source_location&) override {}
    void Flush() override {}
    std::atomic<bool> set{false};
    std::promise<void> held;
  };
  // Registered once and never freed, because the list of log sinks keeps the pointer beyond this
  // test.
  static Signal* signal = [] {
    auto* s = new Signal();
    g_orbLogSinks.Append(s);
    return s;
  }();
  signal->set = false;
  // A promise can be fulfilled once, so a repeated run of the test needs a new one. The future is
  // taken from it before the worker starts.
  signal->held = std::promise<void>();
  std::future<void> held = signal->held.get_future();

  std::thread worker([&] {
    LogoutParameter where{7, 0, "Worker.cpp", "Worker"};
    first->Logout(0, 0, &where);
  });
  // Logout writes this line after taking the lock, so from here on the worker is known to hold it.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The worker now sends 1026 (5) to this thread while holding the lock.
  EXPECT_EQ(second->Logout(0, 0, nullptr), 1);
  worker.join();
  // One, not two: when the second logout gets the lock no account is active any more, so it
  // returns 1 early and sends nothing.
  EXPECT_EQ(listener.serverLogouts.size(), 1u);
  EXPECT_EQ(CAccountManager::GetInstance()->GetActiveAccount(), nullptr);
}

TEST_F(AccountLifecycle, ThePolicyFollowsTheServersAddressRestriction) {
  SignedIn();
  // Sets the restriction text the test server answers with; an empty text lifts the restriction.
  auto restrict = [&](const char* text) {
    s_server->Control("POST", "/control/config", {{"user", {{"addressRestricted", text}}}});
  };
  restrict("Access from this address is restricted.");
  EXPECT_FALSE(CConditionalAccessPolicy::CanAccessService(false, false, false));
  EXPECT_FALSE(CConditionalAccessPolicy::IsAccessible());
  EXPECT_TRUE(main.paused);
  EXPECT_TRUE(CConditionalAccessPolicy::IsSyncPausedByPolicy());
  std::vector<std::string> calls = ui.Calls();
  // Stops the test before the index below would reach in front of the first call.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "show ConditionalAccessPolicyDisplay");
  EXPECT_EQ(calls.back(), "policy Access from this address is restricted.");

  // The kept state: the window again, sync not paused twice.
  ui.Clear();
  // The server's text is not changed in between, and this time the window is expected without it.
  EXPECT_FALSE(CConditionalAccessPolicy::CanAccessService(false, true, true));
  EXPECT_EQ(ui.Calls(), (std::vector<std::string>{"show ConditionalAccessPolicyDisplay", "policy "}));
  // Still the one stop of the first denial, so the second did not pause sync again.
  EXPECT_EQ(main.Count("sync stop"), 1);

  // Allowed again: the window hidden, sync resumed, onboarding shown.
  restrict("");
  ui.Clear();
  EXPECT_TRUE(CConditionalAccessPolicy::CanAccessService(false, false, false));
  EXPECT_TRUE(CConditionalAccessPolicy::IsAccessible());
  EXPECT_FALSE(main.paused);
  EXPECT_FALSE(CConditionalAccessPolicy::IsSyncPausedByPolicy());
  calls = ui.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "hide ConditionalAccessPolicyDisplay");
  EXPECT_EQ(calls.back(), "onboard");

  // Sync resumed by hand while denied: the return leaves sync alone.
  restrict("Restricted.");
  EXPECT_FALSE(CConditionalAccessPolicy::CanAccessService(false, false, false));
  // Stands for the user resuming sync while access is denied.
  main.paused = false;
  restrict("");
  EXPECT_TRUE(CConditionalAccessPolicy::CanAccessService(false, false, false));
  // The count is still that of the first return above: sync already running is not restarted.
  EXPECT_EQ(main.Count("sync restart"), 1);
  EXPECT_TRUE(CConditionalAccessPolicy::IsSyncPausedByPolicy());
}

TEST_F(AccountLifecycle, ADomainAclDenialLogsTheActiveAccountOut) {
  SignedIn();
  // The deny list holds this machine's own address, so the server refuses this client.
  s_server->Control("POST", "/control/config",
                    {{"aclEnabled", true}, {"aclDeniedMacs", {KelmoDriveDataProvider::GetActiveMACAddress()}}});
  LogCapture capture;
  // Asked while this thread holds the account manager's lock: no message
  // to the main window is waited for.
  bool result = false;
  {
    // Takes the lock on purpose: if the policy waited for the main window here, the window could
    // in turn need the lock, so the logout has to be asked for by a posted message.
    auto lock = CAccountManager::GetInstance()->Lock();
    result = CConditionalAccessPolicy::CanAccessService(false, false, true);
  }
  // Switched off before the checks, so that a failed assertion does not leave the shared server
  // denying the tests that follow.
  s_server->Control("POST", "/control/config", {{"aclEnabled", false}});
  EXPECT_TRUE(result);  // the restriction answer stands
  EXPECT_EQ(Logged(capture, "Logout because ip 127.0.0.1 is restricted"), 1);
  // The dialog is waited for first, and the logout request is expected to have arrived by then.
  ASSERT_TRUE(PumpUntil([&] { return !listener.dialogs.empty(); }));
  const std::vector<Message> logouts = listener.Of(UM_LOGOUT_ACTIVE_ACCOUNT);
  ASSERT_EQ(logouts.size(), 1u);
  // The request names the access list as its reason, which tells it from an ordinary logout.
  EXPECT_EQ(logouts.front().wParam, kLogoutDomainAclDenied);
  EXPECT_EQ(U8(listener.dialogs.front()->title), "Access from 127.0.0.1 is blocked");
  EXPECT_EQ(listener.dialogs.front()->type, kMessageDialogAlert);
}

TEST_F(AccountLifecycle, WithoutALiveAccountAccessIsAllowedAndNothingHappens) {
  // No sign-in comes before this, so there is no active account to check; neither the interface
  // program nor the main window may hear of the question.
  EXPECT_TRUE(CConditionalAccessPolicy::CanAccessService(false, false, true));
  EXPECT_TRUE(ui.Calls().empty());
  EXPECT_TRUE(listener.Messages().empty());
}

}  // namespace
}  // namespace signin_test
