/*
 * Drives the account manager as a whole: the ordered list of live accounts, their rows in the
 * database, the settings file beside each row and the windows that listen for posts. TestAccount
 * stands in for the classes of types 10 and 50 and records the keys of destroyed accounts, which
 * shows when the manager frees what it was given. Some tests drop the manager's instance midway to
 * act as a new run of the program over the same files.
 */
#include "NuExplorer/Accounts/AccountManager.h"

#include <gmock/gmock.h>

#include <fstream>
#include <optional>
#include <thread>

#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Accounts/tests/AccountsTestSupport.h"
#include "NuExplorer/Accounts/tests/TestAccounts.h"
#include "OrbLibrary/Source/OrbCommon/tests/LegacyLogCapture.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Window.h"

using namespace accounts_test;

namespace {

class AccountManagerTest : public AccountsFixture {
 protected:
  void SetUp() override {
    AccountsFixture::SetUp();
    for (int type : {10, 50}) AccountClasses::Details::Replace(type, &TestAccount::Make);
    m_legacy.emplace(std::initializer_list<const char16_t*>{u"Error", u"ERROR"});
    // The list of destroyed keys is shared by all tests, so what earlier ones left in it must go
    // before anything is counted.
    TestAccount::Destroyed().clear();
  }
  void TearDown() override {
    AccountsFixture::TearDown();
    for (int type : {10, 50}) AccountClasses::Details::Replace(type, nullptr);
    m_legacy.reset();
  }

  // Legacy log lines holding the text, since the last look.
  static int LegacyLines(const std::u16string& part) {
    // Take empties the capture, so lines that do not match are dropped as well and a later call
    // cannot count them.
    int n = 0;
    for (const LegacyLogCapture::Line& line : LegacyLogCapture::Take()) n += line.message.find(part) != std::u16string::npos;
    return n;
  }

  // Asks for the instance each time, since a pointer kept across ResetInstance would refer to a
  // manager that is gone.
  static CAccountManager* Manager() { return CAccountManager::GetInstance(); }
  static std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (CAccount* a : Manager()->GetAccounts()) keys.push_back(U8(a->m_AccountData.m_strUniqueKey));
    return keys;
  }
  static std::string SettingsFile(const char* loginId) { return AccountsFolder() + "/" + loginId + "/settings.ini"; }

  std::optional<LegacyLogCapture> m_legacy;
};

// The groups stand in the order 0, 50, 10, 20, 30, and a newcomer goes to the end of its own
// group. Key and type together identify an account, so in the last step "k1" of type 50 replaces
// the one of type 50 and leaves the one of type 10.
TEST_F(AccountManagerTest, AccountsStandInTypeGroupsAndAnEqualKeyAndTypeReplaces) {
  struct Step {
    const char16_t* key;
    int type;
    std::vector<std::string> order;
  } steps[] = {
      {u"q1", 10, {"q1"}},
      {u"k1", 50, {"k1", "q1"}},
      {u"k2", 50, {"k1", "k2", "q1"}},
      {u"o1", 20, {"k1", "k2", "q1", "o1"}},
      {u"x1", 0, {"x1", "k1", "k2", "q1", "o1"}},
      {u"g1", 30, {"x1", "k1", "k2", "q1", "o1", "g1"}},
      {u"k1", 10, {"x1", "k1", "k2", "q1", "k1", "o1", "g1"}},  // equal key, other type: both stay
      {u"k1", 50, {"x1", "k2", "k1", "q1", "k1", "o1", "g1"}},  // the listed one goes, the new one joins its group
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(U8(CString(s.key)) + " " + std::to_string(s.type));
    // The manager takes ownership of the new account; the test never deletes one itself.
    Manager()->AddAccount(new TestAccount(Record(s.key, s.type)));
    EXPECT_EQ(Keys(), s.order);
  }
  EXPECT_EQ(TestAccount::Destroyed(), std::vector<std::string>{"k1"});
  // Adding a listed account again changes nothing.
  Manager()->AddAccount(Manager()->GetAccounts()[2]);
  // Had the listed object been taken for an equal one to replace, it would have been destroyed
  // while still in use.
  EXPECT_EQ(Keys(), steps[std::size(steps) - 1].order);
  EXPECT_EQ(TestAccount::Destroyed().size(), 1u);
  EXPECT_EQ(Manager()->GetTypeCount(50), 2);
  EXPECT_EQ(Manager()->GetTypeCount(10), 2);

  // Removing the active and remembered account forgets both.
  CAccount* k2 = Manager()->GetAccounts()[1];
  Manager()->SetActiveAccount(k2);
  Manager()->SetReconnectAccount(k2);
  EXPECT_EQ(Manager()->RemoveAccount(k2), 1);
  EXPECT_EQ(Manager()->GetActiveAccount(), nullptr);
  EXPECT_EQ(Manager()->GetReconnectAccount(), nullptr);
  EXPECT_EQ(Manager()->GetTypeCount(50), 1);
  EXPECT_EQ(LegacyLines(u"active_account == pAccount, bAutoLogin == 0"), 1);
  EXPECT_EQ(Manager()->RemoveAccount(nullptr), 0);

  Manager()->ClearAccounts();
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(Manager()->GetTypeCount(50), 0);
  // Eight accounts were made and each is destroyed once: one replaced, one removed and the six
  // that were still listed.
  EXPECT_EQ(TestAccount::Destroyed().size(), 8u);
}

TEST_F(AccountManagerTest, SavedAccountsLoadNewestFirstAndTypesWithoutAClassStayStored) {
  CAccountDB* db = Manager()->AccountDB();
  struct Row {
    const char16_t* key;
    int type;
    const char16_t* last;
  } rows[] = {{u"five", 50, u"5"},   {u"none", 50, u""},      {u"thirty", 50, u"30"},
              {u"abc", 50, u"abc"}, {u"drop", 40, u"99"},    {u"q", 10, u"18446744073709551615"},
              {u"huge", 50, u"18446744073709551616"}};
  for (const Row& r : rows) ASSERT_EQ(db->InsertOrUpdateToken(Record(r.key, r.type, u"", r.last), false), 101);
  // Times are compared as numbers, so 30 comes before 5, which text order would reverse. The
  // largest 64-bit value, 18446744073709551615, does not lift "q" out of its type group, and one
  // more than that overflows and counts as 0. Equal times keep the order of the rows.
  EXPECT_EQ(Manager()->LoadAccounts(), 1);
  // Text that is no decimal number, or too large, counts as 0, as empty text does.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"thirty", "five", "none", "abc", "huge", "q"}));
  for (CAccount* a : Manager()->GetAccounts()) EXPECT_EQ(a->m_bInitialized, 1);
  // The row of type 40 has no class and is not listed, yet loading must not delete it.
  EXPECT_EQ(db->GetAllAccounts().size(), 7u);
}

TEST_F(AccountManagerTest, ARecordRefreshKeepsTheLiveCookieAndTakesTheDriveFromItsSettingsFile) {
  CAccountData stored = Record(u"uk", 50, u"ann", u"7");
  stored.m_strCookie = u"stored-cookie";
  stored.m_strDriveLetter = u"K:";
  stored.m_strDriveName = u"Work";
  bool existed = true;
  // One call writes both places: the row to the database, and the drive letter and name, which the
  // table does not hold, to the settings file.
  ASSERT_EQ(Manager()->UpdateAccountData(stored, &existed), 1);
  EXPECT_FALSE(existed);
  ASSERT_TRUE(std::filesystem::exists(SettingsFile("ann")));
  EXPECT_EQ(ModeOf(SettingsFile("ann")), 0600u);

  // A new run: the values come back from the file.
  AccountManagerDetails::ResetInstance();
  // Has a different cookie and no drive or login time, so each value checked below shows whether
  // it came from the caller, the row or the file.
  CAccountData live = Record(u"uk", 50, u"ann");
  live.m_strCookie = u"live-cookie";
  live.m_bLoginWithoutPassword = 1;
  ASSERT_EQ(Manager()->LoadAccountData(u"uk", live), 1);
  EXPECT_EQ(live.m_strCookie, u"live-cookie");
  // The flag is not stored anywhere, so a refresh sets it back to 0 instead of keeping the
  // caller's 1.
  EXPECT_EQ(live.m_bLoginWithoutPassword, 0);
  EXPECT_EQ(live.m_strDriveLetter, u"K:");
  EXPECT_EQ(live.m_strDriveName, u"Work");
  EXPECT_EQ(live.m_strLastLoginTime, u"7");
  ASSERT_NE(AccountSettingsMap::GetInstance().GetSettingManager(u"ann"), nullptr);

  CAccountData missing = Record(u"gone", 50, u"bob");
  EXPECT_EQ(Manager()->LoadAccountData(u"gone", missing), 0);
  EXPECT_NE(AccountSettingsMap::GetInstance().Find(u"bob"), nullptr);  // made all the same

  EXPECT_EQ(Manager()->DeleteAccountData(u"uk"), 1);
  EXPECT_EQ(Manager()->LoadAccountData(u"uk", live), 0);
}

// The login id names the settings folder, so one that is empty, climbs upwards or holds a
// separator or colon must not reach the file system. The account itself is still saved.
TEST_F(AccountManagerTest, LoginIdsThatAreNoFolderNameGetTheirRowButNoSettingsFile) {
  for (const char16_t* id : {u"", u"..\\x", u"..", u"a/b", u"c:d"}) {
    SCOPED_TRACE(U8(CString(id)));
    CAccountData d = Record(CString(u"key-") + id, 50, id);
    // The first round inserts the row and the second updates it, so both ways are covered.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Manager()->UpdateAccountData(d), 1);
    EXPECT_TRUE(Manager()->AccountDB()->GetAccount(d.m_strUniqueKey).has_value());
    EXPECT_EQ(AccountSettingsMap::GetInstance().Find(id), nullptr);
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(AccountsFolder())) names.push_back(e.path().filename());
  // The database is the sole entry in the folder: no id has made a file or folder beside it.
  EXPECT_THAT(names, ::testing::ElementsAre("NubiloAccount.db"));
  EXPECT_FALSE(std::filesystem::exists(AccountsFolder() + "/../x"));
}

TEST_F(AccountManagerTest, AWriteBlockedPastTheBusyTimeOutFailsAndIsLogged) {
  ASSERT_EQ(Manager()->UpdateAccountData(Record(u"uk", 50, u"ann")), 1);
  RawDb holder(Native(CAccountDB::DefaultPath()));
  // An immediate transaction takes the write lock but lets others read, so it is the write that
  // fails, with 5 for SQLITE_BUSY.
  ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE;"), SQLITE_OK);
  sqlite3_busy_timeout(Manager()->AccountDB()->Get(), 20);
  CAccountData changed = Record(u"uk", 50, u"ann");
  // A marker: if this letter shows up in the later read, the settings were written although the
  // row was not.
  changed.m_strDriveLetter = u"Q:";
  EXPECT_EQ(Manager()->UpdateAccountData(changed), 0);
  EXPECT_EQ(LegacyLines(u"(CAccountManager::UpdateAccountData) InsertOrUpdateToken Error: 5"), 1);
  holder.Exec("ROLLBACK;");
  // The settings were not touched by the failed write.
  CAccountData read = Record(u"uk", 50, u"ann");
  ASSERT_EQ(Manager()->LoadAccountData(u"uk", read), 1);
  EXPECT_EQ(read.m_strDriveLetter, u"");
}

TEST_F(AccountManagerTest, AStoreThatCannotBeOpenedThrowsAndTheNextCallTriesAgain) {
  // An instance that already exists would be returned without opening the file again, and the bad
  // file would go unnoticed.
  AccountManagerDetails::ResetInstance();
  const std::string file = Native(CAccountDB::DefaultPath());
  std::filesystem::remove(file);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // store opens it.
  std::ofstream(file) << "not a database, just some text of more than sixteen bytes";
  EXPECT_THROW(CAccountManager::GetInstance(), std::runtime_error);
  std::filesystem::remove(file);
  // The failed attempt left no half-made instance behind, so a new one is built once the file is
  // out of the way.
  EXPECT_NE(CAccountManager::GetInstance(), nullptr);
}

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// The class is registered once per process, because registering the same name again fails.
// HWND_MESSAGE makes a window that is never shown but can receive posts.
HWND MessageWindow() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdAccountListener";
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, u"KdAccountListener", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

TEST_F(AccountManagerTest, ListenersHearPostsInSetOrder) {
  CWnd windows[3];
  for (CWnd& w : windows) ASSERT_TRUE(w.Attach(MessageWindow()));
  // The array's addresses rise with the index, so adding from 2 down to 0 is the reverse of the
  // set's order. The null listener must not be posted to: such a post would land in the thread's
  // own queue and appear among the windows collected below.
  for (int i = 2; i >= 0; --i) Manager()->AddListener(&windows[i]);  // set order is not the order of adding
  Manager()->AddListener(nullptr);
  Manager()->RemoveListener(&windows[1]);
  Manager()->PostToListeners(3435, 1, 77);

  std::vector<HWND> expected;
  for (CWnd* w : std::set<CWnd*>{&windows[0], &windows[2]}) expected.push_back(w->GetSafeHwnd());
  std::vector<HWND> got;
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 3435, 3435, PM_REMOVE)) {
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 77);
    got.push_back(msg.hwnd);
  }
  EXPECT_EQ(got, expected);
  // Detaching first leaves the CWnd without a handle, so its destructor has no window to deal
  // with.
  for (CWnd& w : windows) DestroyWindow(w.Detach());
}

// Two writers add, activate and remove accounts while two readers copy the list and post. Each
// writer keeps to its own type and keys, so the final counts do not depend on timing.
TEST_F(AccountManagerTest, AddingAndRemovingBesideReadersKeepsTheListWhole) {
  CWnd listener;
  ASSERT_TRUE(listener.Attach(MessageWindow()));
  Manager()->AddListener(&listener);
  constexpr int kRounds = 200;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // The first writer uses keys 0 to 199 with type 50, the second 200 to 399 with type 10, so
        // no account ever replaces another.
        auto* a = new TestAccount(Record(CString(std::to_string(w * kRounds + i).c_str()), w ? 10 : 50));
        Manager()->AddAccount(a);
        if (i % 3 == 0) Manager()->SetActiveAccount(a);
        // Every sixth round removes the account that was just made active, while readers ask for
        // the active one.
        if (i % 2 == 0) Manager()->RemoveAccount(a);
      }
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      while (!done) {
        // Takes the size of the copied list and touches no element, since a writer may delete an
        // account at any moment.
        const std::size_t listed = Manager()->GetAccounts().size();
        EXPECT_LE(listed, static_cast<std::size_t>(2 * kRounds));
        (void)Manager()->GetActiveAccount();
        (void)Manager()->GetAccountCount();
        Manager()->PostToListeners(3159, 0, 0);
      }
    });
  // The writers are joined first and done is set after that, so the readers run for as long as the
  // list changes.
  threads[0].join();
  threads[1].join();
  done = true;
  threads[2].join();
  threads[3].join();
  // Each writer removes its 100 even rounds of 200, so 100 are left from each and 200 in all.
  EXPECT_EQ(Manager()->GetAccountCount(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(Manager()->GetTypeCount(50) + Manager()->GetTypeCount(10), kRounds);
  // Each group stays whole: every company account before every consumer one.
  std::vector<CAccount*> accounts = Manager()->GetAccounts();
  EXPECT_TRUE(std::is_partitioned(accounts.begin(), accounts.end(),
                                  [](CAccount* a) { return a->m_AccountData.m_nType == 50; }));
  Manager()->RemoveListener(&listener);
  MSG msg{};
  // Empties this thread's queue of the readers' posts, which would otherwise still be there for
  // the next test.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  DestroyWindow(listener.Detach());
}

}  // namespace
