/*
 * Exercises the drive side of an account: mounting, unmounting, renaming, deleting the drive, and
 * destroying the account while an unmount thread is still registered. The tests run on a fixture
 * that empties the accounts folder and resets the manager, so a record has to be stored with
 * UpdateAccountData before a test can read it back. The mount tests change the process-wide FUSE
 * device or machine registry root and set it again at their end. The waiting tests run a second
 * thread against the same account and judge the wait by what has, or has not, happened on the
 * other side.
 */
#include "NuExplorer/Accounts/Account.h"

#include <gtest/gtest.h>

#include <thread>

#include "NuExplorer/Accounts/AccountDrives.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/tests/AccountsTestSupport.h"
#include "NuExplorer/Accounts/tests/TestAccounts.h"
#include "NuExplorer/FileManager/Drive.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Win32/Volume.h"
#include "testsupport/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"

using namespace accounts_test;

namespace {

using AccountTest = AccountsFixture;

// Type 50 takes the record's own drive name as the label when there is one ("Work") and falls back
// to "Kelmo Drive" when it is empty. Types 0 and 7 have no entry, so their drive keeps an empty
// label and kind 0, yet a letter is still chosen and stored for them.
TEST_F(AccountTest, TheDriveIsLabelledAndKindedByCloudTypeAndGetsAFreeLetter) {
  struct Case {
    int type;
    const char16_t* driveName;
    const char16_t* label;
    DWORD kind;
  } cases[] = {
      {50, u"", u"Kelmo Drive", 0xABCD0520}, {50, u"Work", u"Work", 0xABCD0520}, {10, u"", u"Quillet", 0xABCD0100},
      {20, u"", u"OneDrive", 0xABCD0200},    {30, u"", u"Google Drive", 0xABCD0300},
      {40, u"", u"Dropbox", 0xABCD0400},     {0, u"", u"", 0},                       {7, u"", u"", 0},
  };
  // Without FUSE nothing mounts the disk: the drive is readied all the same.
  Platform::Cbfs::SetFuseDevice("/nonexistent/fuse");
  // The counter gives each case its own key, user1 to user8, so one case's stored letter cannot be
  // read back by another.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + U8(CString(c.driveName)));
    const CString id = CString(u"user") + CString(std::to_string(++n).c_str());
    CAccountData record = Record(id, c.type, id);
    record.m_strDriveName = c.driveName;
    ASSERT_EQ(CAccountManager::GetInstance()->UpdateAccountData(record), 1);
    TestAccount account(record);
    account.m_pDrive = new CDrive(nullptr);
    EXPECT_EQ(account.MountDrive(), 0);
    EXPECT_EQ(account.m_nMountStatus, 0);
    EXPECT_EQ(account.GetDrive()->m_dwDriveKind, c.kind);
    EXPECT_EQ(account.GetDrive()->m_strVolumeLabel, c.label);
    // The account in memory reports only a letter that really mounted, while the stored record
    // below keeps the letter that was chosen.
    EXPECT_EQ(account.m_AccountData.m_strDriveLetter, u"") << "the letter mounted: none";
    // Record() leaves the drive letter empty, so the W: expected below can only have come from the
    // store.
    CAccountData reread = Record(id, c.type, id);
    ASSERT_EQ(CAccountManager::GetInstance()->LoadAccountData(id, reread), 1);
    EXPECT_EQ(reread.m_strDriveLetter, u"W:");  // written back with the settings
  }
  Platform::Cbfs::SetFuseDevice("");
  // An account whose drive was not created: mounting returns 0 and does not create one.
  TestAccount bare(Record(u"bare", 50, u"bare"));
  EXPECT_EQ(bare.MountDrive(), 0);
  EXPECT_EQ(bare.m_nMountStatus, 0);
  EXPECT_EQ(bare.GetDrive(), nullptr);
}

TEST_F(AccountTest, TheDiskMountsAtTheAccountsLetterAndUnmountsOnce) {
  std::string reason;
  // Without usable FUSE the test is skipped, but KD_REQUIRE_PRIVILEGED_TESTS=1 turns that into a
  // failure, so a machine meant to cover mounting cannot pass by skipping.
  if (!Platform::Cbfs::IsFuseUsable(&reason)) {
    const char* required = std::getenv("KD_REQUIRE_PRIVILEGED_TESTS");
    if (required && std::string(required) == "1") FAIL() << "FUSE is required here: " << reason;
    GTEST_SKIP() << "no FUSE here: " << reason;
  }
  // Declared before the account, so the folder is removed only after the account and its drive are
  // gone.
  testsupport::TempDir machine("kd-account-machine");
  Platform::SetRegistryMachineRoot(machine.Path());
  CAccountData record = Record(u"mounted", 50, u"mounted");
  record.m_strDriveLetter = u"X:";
  ASSERT_EQ(CAccountManager::GetInstance()->UpdateAccountData(record), 1);
  TestAccount account(record);
  account.m_pDrive = new CDrive(nullptr);
  EXPECT_EQ(account.MountDrive(), 1);
  // Status 2 goes with a mounted drive, 0 with an unmounted one; the failed mounts of the test
  // above stay at 0.
  EXPECT_EQ(account.m_nMountStatus, 2);
  EXPECT_EQ(account.m_AccountData.m_strDriveLetter, u"X:") << "its saved letter, free";
  EXPECT_TRUE(account.GetDrive()->m_bMounted);
  EXPECT_NE(Platform::LogicalDriveList().find(u"X:\\"), std::u16string::npos);

  // Unmounting resets the status and the mounted flag but keeps the drive object, which is why
  // GetDrive() can still be used below.
  account.UnmountDrive(0, 1);
  EXPECT_EQ(account.m_nMountStatus, 0);
  EXPECT_FALSE(account.GetDrive()->m_bMounted);
  EXPECT_EQ(Platform::LogicalDriveList().find(u"X:\\"), std::u16string::npos);
  account.UnmountDrive(1, 1);  // nothing mounted: harmless
  EXPECT_EQ(account.m_nMountStatus, 0);
  Platform::SetRegistryMachineRoot("");
}

TEST_F(AccountTest, ARenamedDiskStoresItsNameWithTheMountedAccountOfItsLetter) {
  CAccountManager* manager = CAccountManager::GetInstance();
  // "idle" shares X: with "mine" and is added first, but has status 0. A search by letter alone
  // could therefore pick the wrong account; the name must go to the one that has both the letter
  // and status 2.
  const struct {
    const char16_t* key;
    const char16_t* letter;
    int status;
  } accounts[] = {{u"other", u"W:", 2}, {u"idle", u"X:", 0}, {u"mine", u"X:", 2}};
  for (const auto& a : accounts) {
    CAccountData record = Record(a.key, 50, a.key);
    record.m_strDriveLetter = a.letter;
    ASSERT_EQ(manager->UpdateAccountData(record), 1);
    CAccount* account = TestAccount::Make(record);
    account->m_nMountStatus = a.status;
    manager->AddAccount(account);
  }
  CAccountDriveHost host;
  host.StoreDriveName(u"X:", u"Team files");
  for (const auto& a : accounts) {
    CAccountData stored = Record(a.key, 50, a.key);
    ASSERT_EQ(manager->LoadAccountData(a.key, stored), 1);
    EXPECT_EQ(stored.m_strDriveName, CString(a.key) == u"mine" ? u"Team files" : u"") << U8(CString(a.key));
  }
}

TEST_F(AccountTest, TheDrivesDeletionWaitsForItsHolders) {
  TestAccount account(Record(u"held", 50, u"held"));
  account.m_pDrive = new CDrive(nullptr);
  // Kept behind a pointer so that the hold can be released in the middle of the test.
  auto hold = std::make_unique<CDriveHold>(&account);
  ASSERT_TRUE(*hold);
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    account.DeleteDrive();
    deleted = true;
  });
  // The deleter has taken the drive out before it waits.
  while (account.GetDrive() != nullptr) std::this_thread::yield();
  EXPECT_FALSE(CDriveHold(&account)) << "no new hold once the deletion began";
  // The empty GetDrive() shows that DeleteDrive has begun, and the flag is set only after it
  // returns, so false here means it is still waiting for the hold.
  EXPECT_FALSE(deleted.load());
  EXPECT_EQ((*hold)->m_pAccount, nullptr) << "the held drive is still whole";
  // Releasing the last hold is what lets DeleteDrive return; joining before this would block
  // forever.
  hold.reset();
  deleter.join();
  EXPECT_TRUE(deleted.load());
}

// Answers one private message with 42. DefWindowProcW returns 0 for such a message, so 42 proves
// that this procedure handled it.
LRESULT Counting(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 5) return 42;
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(AccountTest, DestructionWaitsForItsUnmountThreadWhileServingWhatItSends) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Counting;
  wc.lpszClassName = u"KdAccountMain";
  RegisterClassExW(&wc);
  // The window belongs to the test's thread, the same one that later runs the destructor. A
  // message sent from another thread is handled only when this thread serves its messages, so a
  // destructor that merely blocked would deadlock with the sender.
  HWND main = CreateWindowExW(0, u"KdAccountMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(main, nullptr);

  auto* account = new TestAccount(Record(u"k", 50, u"ann"));
  account->m_pDrive = new CDrive(nullptr);
  // Registered before the thread starts; otherwise the delete below could find nothing to wait for
  // and free the account under the thread.
  account->BeginUnmountThread();
  std::atomic<bool> answered{false};
  std::atomic<bool> finished{false};
  // The unmount thread still asks the destroying thread something and only
  // then lets go of the account.
  std::thread unmount([&] {
    answered = SendMessageW(main, WM_USER + 5, 0, 0) == 42;
    EXPECT_NE(account->GetDrive(), nullptr);
    finished = true;
    // Must be the thread's last use of the account, since the destructor may finish as soon as
    // this is called.
    account->EndUnmountThread();
  });
  delete account;
  // Checked before the join, so the flags show that the delete itself waited and not that the join
  // did.
  EXPECT_TRUE(finished);
  EXPECT_TRUE(answered);
  unmount.join();
  DestroyWindow(main);
}

TEST_F(AccountTest, DestructionKeepsWaitingPastElevenSecondsAndSaysSoEachTime) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  auto* account = new TestAccount(Record(u"k", 50, u"ann"));
  account->m_pDrive = new CDrive(nullptr);
  account->BeginUnmountThread();
  LogCapture capture;
  // Counts the captured log lines with the tag "Account" that report one outstanding unmount
  // thread.
  auto waits = [&] {
    int n = 0;
    for (const CapturedRecord& r : capture.records)
      n += r.tag == u"Account" && Platform::Utf16ToUtf8(r.message).find("waits for 1 unmount thread") != std::string::npos;
    return n;
  };
  // Sleepers already on the clock are the baseline, so others + 1 means that the destroyer has
  // gone to sleep as well.
  const std::size_t others = clock.Sleepers();
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    delete account;
    destroyed = true;
  });
  // Time is advanced only once the destroyer sleeps; an earlier step would pass unnoticed and its
  // log line would be missing. Each of the three rounds steps one interval and yields one line,
  // hence the count of 3 below.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.WaitForSleepers(others + 1));
    clock.Advance(CAccount::kUnmountWaitLogInterval);
  }
  ASSERT_TRUE(clock.WaitForSleepers(others + 1));  // waiting again after its third line
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(waits(), 3);
  EXPECT_NE(account->GetDrive(), nullptr);
  // The clock is not advanced again, so the destroyer can finish only because this call ends its
  // wait.
  account->EndUnmountThread();
  destroyer.join();
  EXPECT_TRUE(destroyed);
  Platform::FakeClock::Uninstall();
}

}  // namespace
