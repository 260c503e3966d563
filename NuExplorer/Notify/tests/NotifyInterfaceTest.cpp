/*
 * Exercises the notify manager without a server, from EnqueueNotifyMessage to the point where a
 * record would reach the drive, which Dispatched replaces with a recording hook. Records without a
 * time become jobs at once, while timed ones first wait in a sorted queue; the login pulse, the
 * session drop time and Stop are checked beside that path. The timed tests run on a FakeClock and
 * advance it only after the manager's thread is seen sleeping on the expected deadline, since
 * moving it sooner would race with that thread. The active account is shared by the whole process,
 * so the fixture sets and clears it around each test.
 */
#include "NuExplorer/Notify/NotifyInterface.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "NuCommon/MainWindow.h"
#include "NuCommon/ProductRegistryKey.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/tests/LegacyLogCapture.h"
#include "Platform/Mqtt/tests/support/TestServers.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"

namespace {

// The least that can be made the active account. Its key is what counts: a manager built for acc-1
// gets its records through while this account is active, and one built for acc-2 does not.
class ActiveAccount : public CAccount {
 public:
  explicit ActiveAccount(const char16_t* key) : CAccount(Data(key)) {}
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return false; }
  CServerManager* CreateServerManager() override { return nullptr; }

 private:
  // Static because it is called to build the base class argument, before this object's own part
  // exists.
  static CAccountData Data(const char16_t* key) {
    CAccountData d;
    d.m_strUniqueKey = key;
    return d;
  }
};

// What reached the drive, in order.
class Dispatched {
 public:
  Dispatched() {
    // Called from a job of the manager. The record is stored before the gate is waited on, so a
    // test can see that a job has started while it is still being held. The wait releases the
    // lock, which lets WaitForCount and Gate in meanwhile.
    NotifyInterface::SetDriveDispatch([this](CDrive&, const NotifyData& record) {
      std::unique_lock guard(m_lock);
      m_records.push_back(record);
      m_changed.notify_all();
      m_changed.wait(guard, [&] { return !m_gated; });
    });
  }
  // The hook captures this object, so it must not outlive it.
  ~Dispatched() { NotifyInterface::SetDriveDispatch(nullptr); }
  std::vector<std::int64_t> Times() {
    std::lock_guard guard(m_lock);
    std::vector<std::int64_t> times;
    for (const NotifyData& r : m_records) times.push_back(r.messageTime);
    return times;
  }
  // Hands out a copy, so a test can index into it while jobs may still be adding records.
  std::vector<NotifyData> Records() {
    std::lock_guard guard(m_lock);
    return m_records;
  }
  // A held job and a test in WaitForCount sleep on the same condition variable, so all waiters are
  // woken and each checks its own condition.
  void Gate(bool closed) {
    std::lock_guard guard(m_lock);
    m_gated = closed;
    m_changed.notify_all();
  }
  bool WaitForCount(size_t n) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_records.size() >= n; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<NotifyData> m_records;
  bool m_gated = false;
};

// The manager takes over the pointer in EnqueueNotifyMessage and frees it, so the tests do not
// delete it.
NotifyData* Record(std::int64_t time, const char* action = "update") {
  auto* record = new NotifyData;
  record->messageTime = time;
  record->action = action;
  return record;
}

class NotifyInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dispatch hook takes a CDrive reference, so the account needs a drive even though the
    // recording hook ignores it.
    account.m_pDrive = new CDrive(nullptr);
    CAccountManager::GetInstance()->SetActiveAccount(&account);
  }
  // Runs before the fixture's members are destroyed, so the singleton is not left with the address
  // of a dead account.
  void TearDown() override { CAccountManager::GetInstance()->SetActiveAccount(nullptr); }

  ActiveAccount account{u"acc-1"};
  Dispatched dispatched;
};

// A time of -1 bypasses the timed queue, so no clock is needed and WaitForJobs alone makes the
// outcome visible. The second manager shares the same hook; an unchanged count of 1 therefore
// shows that its record was dropped.
TEST_F(NotifyInterfaceTest, ARecordWithoutATimeIsAppliedAtOnceForItsOwnAccountOnly) {
  NotifyManagerForTest manager(CString(u"acc-1"));
  manager.EnqueueNotifyMessage(Record(-1, "rename"));
  manager.WaitForJobs();
  ASSERT_EQ(dispatched.Records().size(), 1u);
  EXPECT_EQ(dispatched.Records()[0].action, "rename");

  NotifyManagerForTest other(CString(u"acc-2"));
  other.EnqueueNotifyMessage(Record(-1, "move"));
  other.WaitForJobs();
  EXPECT_EQ(dispatched.Records().size(), 1u) << "a record of an account that is not active is dropped";
}

// An empty path and a path with a trailing slash are folders. For /Docs/a.txt the type is left
// empty, not set to some word for a file.
TEST_F(NotifyInterfaceTest, PrepareMarksFolders) {
  NotifyManagerForTest manager(CString(u"acc-1"));
  struct Case {
    const char16_t* path;
    const char16_t* type;
  } cases[] = {{u"", u"folder"}, {u"/Docs/", u"folder"}, {u"/Docs/a.txt", u""}};
  for (const auto& c : cases) {
    NotifyData record;
    record.path = c.path;
    manager.PrepareNotifyData(record);
    EXPECT_EQ(record.resourceType, c.type);
  }
}

// Record 1000 opens a window of 5000 ms, and 400 and 1500 arrive within it. When it ends, 1000 is
// the cut-off: 400 and 1000 go out in that order, although 400 came later, and 1500 is held for
// the 500 ms by which it lies ahead.
TEST_F(NotifyInterfaceTest, TimedRecordsAreSortedWithinTheWindowAndALateOneIsFlippedOver) {
  // Installed before the manager exists and removed after the inner block has destroyed it,
  // because the manager's thread sleeps on this clock.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  {
    NotifyManagerForTest manager(CString(u"acc-1"), NotifyTimings{5000, 60000});
    const ULONGLONG start = clock.Now();
    manager.EnqueueNotifyMessage(Record(1000));
    // Shows that the first record has opened the window. Without this wait the next two could be
    // queued before the thread looks, and the cut-off might be another one.
    ASSERT_TRUE(clock.WaitForDeadline(start + 5000));
    manager.EnqueueNotifyMessage(Record(400));
    manager.EnqueueNotifyMessage(Record(1500));
    clock.Advance(5000);
    ASSERT_TRUE(clock.WaitForDeadline(start + 5500));  // 1500 is due 500 ms after the cut-off 1000
    // The thread is asleep on its next deadline, so the jobs of the finished window are already
    // queued. Once they have run, the absence of 1500 is a real result and not just early reading.
    manager.WaitForJobs();
    EXPECT_EQ(dispatched.Times(), (std::vector<std::int64_t>{400, 1000}));
    clock.Advance(500);
    ASSERT_TRUE(dispatched.WaitForCount(3));
    EXPECT_EQ(dispatched.Times(), (std::vector<std::int64_t>{400, 1000, 1500}));

    // The queue is empty again: a record below the last processed time waits
    // its own window and comes flipped over.
    ASSERT_TRUE(clock.WaitForNoSleepers());
    // 900 lies below 1500, the latest time already delivered, so it can no longer be put in order.
    // It is delivered all the same, with flippedOver set to tell the drive.
    manager.EnqueueNotifyMessage(Record(900));
    ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + 5000));
    clock.Advance(5000);
    ASSERT_TRUE(dispatched.WaitForCount(4));
    EXPECT_TRUE(dispatched.Records()[3].flippedOver);
    EXPECT_FALSE(dispatched.Records()[2].flippedOver);

    // Destruction frees what still waits, unprocessed.
    manager.EnqueueNotifyMessage(Record(2000));
  }
  EXPECT_EQ(dispatched.Records().size(), 4u);
  Platform::FakeClock::Uninstall();
}

// The window class needs a procedure, but the posted logout messages do not get this far: the test
// takes them off the queue itself.
LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A manager whose reconnection fails; counts its attempts.
class FailingManager : public NotifyManagerForTest {
 public:
  using NotifyManagerForTest::NotifyManagerForTest;
  using NotifyManagerForTest::PauseLoginPulse;
  using NotifyManagerForTest::StartLoginPulse;
  // Counts the attempt, then returns 2; only 0 would mean connected. The counter is atomic because
  // the pulse connects on its own thread while the test reads and resets it.
  int Connect(const CAccountData&) override { return ++connects, 2; }
  std::atomic<int> connects = 0;
};

// One pulse comes each minute and every failed one adds to the count. A wait of 1 logs out on the
// first pulse, index 0, and a wait of 3 on index 2. A wait of 0 turns the logout off, so five
// pulses pass without one.
TEST_F(NotifyInterfaceTest, TheLoginPulseLogsOutAfterTheLogoutWait) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Quiet;
  wc.lpszClassName = u"KdNotifyMain";
  RegisterClassExW(&wc);
  HWND main = CreateWindowExW(0, u"KdNotifyMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  NuUtility::SetMainWindow(main);
  struct Case {
    DWORD wait;
    int firstLogoutPulse;  // -1: none within the pulses tried
  } cases[] = {{1, 0}, {3, 2}, {0, -1}};
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  constexpr DWORD kMinute = 60000;
  for (const auto& c : cases) {
    // Written before the manager is built, so that its LogoutWait has this case's value and not
    // that of the case before.
    ASSERT_TRUE(OrbCommon::RegWriteDword(HKEY_CURRENT_USER, CString(kProductRegistryKey), _T("WaitMinuteForLogout"),
                                         c.wait, false));
    FailingManager manager(CString(u"acc-1"), NotifyTimings{5000, kMinute});
    ASSERT_EQ(manager.LogoutWait(), c.wait);
    // A pause and a restart count the pulses from the start again.
    manager.StartLoginPulse();
    ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + kMinute));
    clock.Advance(kMinute);
    ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + kMinute));
    // The thread keeps its rhythm while paused: the minute that passes now still ends in a new
    // deadline a minute later.
    manager.PauseLoginPulse();
    clock.Advance(kMinute);
    ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + kMinute));
    manager.StartLoginPulse();
    // The pulse before the pause has already connected once and, with a wait of 1, posted a
    // logout. Counter and message queue are emptied so that only what follows the restart is
    // measured.
    manager.connects = 0;
    MSG stale{};
    while (PeekMessageW(&stale, main, NuUtility::kLogoutMessage, NuUtility::kLogoutMessage, PM_REMOVE)) {
    }
    int firstLogout = -1;
    for (int pulse = 0; pulse < 5 && firstLogout < 0; ++pulse) {
      clock.Advance(kMinute);
      ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + kMinute));  // the tick is over
      MSG msg{};
      if (PeekMessageW(&msg, main, NuUtility::kLogoutMessage, NuUtility::kLogoutMessage, PM_REMOVE)) {
        // The pulse's logout carries 1, which sets it apart from a kick-out, which posts the same
        // message with 3.
        EXPECT_EQ(msg.wParam, 1u);
        firstLogout = pulse;
      }
    }
    EXPECT_EQ(firstLogout, c.firstLogoutPulse) << "wait " << c.wait;
    // Each pulse makes one attempt, including the one that logs out, so a logout on index 2 means
    // three attempts.
    EXPECT_EQ(manager.connects, c.firstLogoutPulse < 0 ? 5 : c.firstLogoutPulse + 1);
  }
  Platform::FakeClock::Uninstall();
  // Cleared before the window is destroyed, so the program does not keep a dead handle as its main
  // window.
  NuUtility::SetMainWindow(nullptr);
  DestroyWindow(main);
}

// A second drop must not move the time forward, or changes made between the two drops would be
// missed when the folders are listed again. The reset to the minimum is part of the job, so the
// flag is read only after WaitForJobs.
TEST_F(NotifyInterfaceTest, TheFirstDropTimeCountsUntilTheFoldersAreListedAgainOnTheJobQueue) {
  LegacyLogCapture log({u"NOTIFY"});
  NotifyManagerForTest manager(CString(u"acc-1"));
  EXPECT_FALSE(manager.IsSessionDropTimeSet());
  manager.SetSessionDropTime();
  manager.SetSessionDropTime();
  EXPECT_TRUE(manager.IsSessionDropTimeSet());
  manager.RefreshFoldersChangedWhileDropped();
  manager.WaitForJobs();
  EXPECT_FALSE(manager.IsSessionDropTimeSet());
  std::vector<std::u16string> messages;
  // Keeps the lines about the drop time and the changed folders. The one for the update is cut
  // down to a fixed word, so the rest of its text does not take part in the comparison.
  for (const auto& line : LegacyLogCapture::Take())
    if (line.message.starts_with(u"Session drop time") || line.message.find(u"folders are changed") != std::u16string::npos)
      messages.push_back(line.message.starts_with(u"Session drop time is updated") ? u"updated" : line.message);
  EXPECT_EQ(messages, (std::vector<std::u16string>{u"updated", u"Session drop time is already set, not updated",
                                                    u"0 folders are changed while notify session dropped",
                                                    u"Session drop time is reset to min"}));
}

TEST_F(NotifyInterfaceTest, StopWaitsForTheRunningJobAndDropsThePendingOnes) {
  NotifyManagerForTest manager(CString(u"acc-1"));
  // Holds the first job inside the hook, which leaves the second one pending behind it.
  dispatched.Gate(true);
  manager.EnqueueNotifyMessage(Record(-1, "first"));
  manager.EnqueueNotifyMessage(Record(-1, "second"));
  ASSERT_TRUE(dispatched.WaitForCount(1));
  // Stop blocks until the running job is done, and that job waits for the gate, so calling it on
  // the test's own thread would hang.
  std::thread stopper([&] { manager.Stop(); });
  // The gate may open only after the job queue is closed; otherwise the second job could start
  // before Stop drops it.
  ASSERT_TRUE(mqtt_test::WaitUntil([&] { return manager.JobsClosed(); }));
  dispatched.Gate(false);
  stopper.join();
  // A closed queue also refuses new records, and WaitForJobs must still return on it.
  manager.EnqueueNotifyMessage(Record(-1, "after"));
  manager.WaitForJobs();
  ASSERT_EQ(dispatched.Records().size(), 1u);
  EXPECT_EQ(dispatched.Records()[0].action, "first");
}

// Asking for no logins gives an empty list with code 0, not an error.
TEST(NotifyManagerForTest, GeneratesTheLoginsItIsAskedFor) {
  for (int logins : {0, 5}) {
    NotifyManagerForTest manager(CString(u"acc-1"), logins);
    const NotifyLoginListResult list = manager.GetLoginList();
    EXPECT_EQ(list.code, 0);
    ASSERT_EQ(list.loginList.size(), static_cast<std::size_t>(logins));
    for (const NotifyLoginData& login : list.loginList) {
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(login.clientIp, parts, std::regex(R"((\d+)\.(\d+)\.(\d+)\.(\d+))")))
          << login.clientIp;
      // The pattern accepts digit groups of any length, so the upper bound of 255 is checked part
      // by part.
      for (int i = 1; i <= 4; ++i) EXPECT_LE(std::stoi(parts[i].str()), 255);
      EXPECT_TRUE(std::regex_match(login.loggedInTime, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")))
          << login.loggedInTime;
      EXPECT_EQ(login.clientKey, "uniqueUserId");
      EXPECT_GE(login.loginNumber1, 0);
      EXPECT_LE(login.loginNumber1, 255);
      EXPECT_GE(login.loginNumber2, 0);
      EXPECT_LE(login.loginNumber2, 255);
    }
  }
}

}  // namespace
