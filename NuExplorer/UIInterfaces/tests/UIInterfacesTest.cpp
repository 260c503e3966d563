/*
 * Exercises the handlers behind the user interface's requests and checks both their answers and
 * what reaches the settings file, the registry, the sync engine or the session bus. The settings
 * tests share process-wide singletons, the account manager and the settings map, so their fixture
 * clears the map around a test and signs an account in only when the test asks for it. To see what
 * was really written, they load the settings file into a second manager beside the live one. The
 * list tests run the handler on a real engine in a temporary folder and parse the JSON it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "NuCommon/HelpLinks.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Accounts/tests/TestAccounts.h"
#include "NuExplorer/UIInterfaces/BaseSettingHandler.h"
#include "NuExplorer/UIInterfaces/ErrorAndConflictHandler.h"
#include "NuExplorer/UIInterfaces/NotificationHandlers.h"
#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/Registry.h"
#include "NuExplorer/Settings/SettingKeys.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/UIInterfaces/tests/FileManagerService.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using accounts_test::AccountsFixture;
using accounts_test::Record;
namespace Keys = OrbSettingsMgr::Keys;

// An account whose mounts and unmounts are only counted.
class CountingAccount : public accounts_test::TestAccount {
 public:
  using TestAccount::TestAccount;
  // Leaves m_nMountStatus alone, so a test that needs a mounted or unmounted drive sets the status
  // itself.
  int MountDrive() override {
    ++mounts;
    return 1;
  }
  void UnmountDrive(int reload, int flag) override {
    ++unmounts;
    unmountArguments = {reload, flag};
  }
  std::atomic<int> mounts{0}, unmounts{0};
  // Starts at a pair no test expects, so an unmount that never happened cannot pass for one with
  // (0, 1).
  std::pair<int, int> unmountArguments{-1, -1};
};

class BaseSettings : public AccountsFixture {
 protected:
  // The base fixture goes first; the map is then emptied so that settings cached under "user1" by
  // an earlier test are not found again.
  void SetUp() override {
    AccountsFixture::SetUp();
    AccountSettingsMap::GetInstance().Clear();
  }
  // Undoes SignIn in reverse: the account stops being the active one before it is removed, so the
  // manager is not left with a removed account as active. Tests that never signed in skip this
  // part.
  void TearDown() override {
    if (m_account) {
      CAccountManager::GetInstance()->SetActiveAccount(nullptr);
      CAccountManager::GetInstance()->RemoveAccount(m_account);
    }
    AccountSettingsMap::GetInstance().Clear();
    AccountsFixture::TearDown();
  }
  // Obtain makes the settings manager for "user1" that tests later fetch with GetSettingManager.
  // The check is an EXPECT because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one.
  CountingAccount* SignIn() {
    m_account = new CountingAccount(Record(u"key-1", 50, u"user1"));
    CAccountManager* manager = CAccountManager::GetInstance();
    manager->AddAccount(m_account);
    manager->SetActiveAccount(m_account);
    EXPECT_NE(AccountSettingsMap::GetInstance().Obtain(u"user1"), nullptr);
    return m_account;
  }
  // Built from the user id and not from m_account, so a test can also ask for the path before
  // anyone signs in, to show that no file was made.
  std::string SettingsFile() const {
    return accounts_test::Native(std::u16string(AccountSettingsMap::SettingsFilePath(u"user1").View()));
  }

  // Null until SignIn, which is how TearDown knows whether there is an account to remove.
  CountingAccount* m_account = nullptr;
  CBaseSettingHandler m_handler;
};

// The setters run first, so the false answers below also show that nothing was kept in memory for
// a later account.
TEST_F(BaseSettings, WithoutAnAccountGettersAnswerFalseAndSettersWriteNothing) {
  CAccountManager::GetInstance();
  m_handler.SetAutoLogin(true);
  m_handler.SetAutoLogout(true);
  m_handler.SetUseVirtualDrive(true);
  m_handler.UpdateVirtualDrive(u"Drive", u"X:");
  EXPECT_FALSE(m_handler.IsAutoLogin());
  EXPECT_FALSE(m_handler.IsAutoLogout());
  EXPECT_FALSE(m_handler.IsUseVirtualDrive());
  EXPECT_FALSE(m_handler.KickOutOther(u"client", false));
  EXPECT_TRUE(m_handler.GetLoginUserList().empty());
  // Recognisable values instead of empty strings: a failed GetDriveInfo must leave the caller's
  // variables as they were.
  CString name = u"n", letter = u"l", free = u"f";
  EXPECT_FALSE(m_handler.GetDriveInfo(name, letter, free));
  EXPECT_EQ(name, CString(u"n"));
  EXPECT_EQ(free, CString(u"f"));
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(BaseSettings, SwitchesAreWrittenAndTheAutomaticSignOutIsReadFromTheFile) {
  SignIn();
  m_handler.SetAutoLogin(true);
  m_handler.SetAutoLogout(true);
  EXPECT_TRUE(m_handler.IsAutoLogin());
  EXPECT_TRUE(m_handler.IsAutoLogout());
  // Another writer turns it off in the file: the next read follows the file.
  {
    // The live manager still holds KickoutAll as 1 while the second one saves 0 to the same file,
    // so the two disagree until the next IsAutoLogout.
    auto* live = AccountSettingsMap::GetInstance().GetSettingManager(u"user1");
    ASSERT_NE(live, nullptr);
    OrbSettingsMgr::KelmoDriveSettingManager other(live->m_strStoreName);
    other.Load(AccountSettingsMap::SettingsFilePath(u"user1"));
    // The default is the opposite of the expected value, so a switch missing from the file fails
    // the check; the other file checks choose their defaults the same way.
    EXPECT_EQ(other.GetBool(Keys::General, Keys::AutoLogin, 0), 1);
    other.SetBool(Keys::General, Keys::KickoutAll, 0);
    ASSERT_EQ(other.Save(), 1);
  }
  EXPECT_FALSE(m_handler.IsAutoLogout());
  auto* live = AccountSettingsMap::GetInstance().GetSettingManager(u"user1");
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->GetBool(Keys::General, Keys::KickoutAll, 1), 0) << "the value read replaces the one in memory";
}

TEST_F(BaseSettings, TheVirtualDriveSwitchMountsOnlyAnUnmountedDrive) {
  CountingAccount* account = SignIn();
  // Status 2 stands for a mounted drive here and 0, set further down, for an unmounted one. The
  // switch itself is stored in both cases; only the mount depends on the status.
  account->m_nMountStatus = 2;
  m_handler.SetUseVirtualDrive(true);
  EXPECT_EQ(account->mounts, 0) << "a mounted drive is not mounted again";
  EXPECT_TRUE(m_handler.IsUseVirtualDrive());
  account->m_nMountStatus = 0;
  m_handler.SetUseVirtualDrive(true);
  EXPECT_EQ(account->mounts, 1);
  m_handler.SetUseVirtualDrive(false);
  // The status is still 0, because the counting account never changes it, yet switching off calls
  // UnmountDrive: unlike the mount, the unmount is not held back by status 0.
  EXPECT_EQ(account->unmounts, 1);
  EXPECT_EQ(account->unmountArguments, std::make_pair(0, 1));
  EXPECT_FALSE(m_handler.IsUseVirtualDrive());
  OrbSettingsMgr::KelmoDriveSettingManager file(
      AccountSettingsMap::GetInstance().GetSettingManager(u"user1")->m_strStoreName);
  file.Load(AccountSettingsMap::SettingsFilePath(u"user1"));
  EXPECT_EQ(file.GetBool(Keys::Mount, Keys::UseMount, 1), 0);
}

// The 50 given to GetCloudTypeName is the cloud type SignIn puts into the record. The name is
// filled into the live account data as well as the caller's variable, while the stored record,
// loaded afresh, stays unnamed.
TEST_F(BaseSettings, DriveInfoNamesAnUnnamedDriveAfterItsCloudTypeInMemoryOnly) {
  CountingAccount* account = SignIn();
  account->m_AccountData.m_strDriveLetter = u"W:";
  CString name, letter, free;
  ASSERT_TRUE(m_handler.GetDriveInfo(name, letter, free));
  EXPECT_EQ(name, GetCloudTypeName(50));
  EXPECT_FALSE(name.IsEmpty());
  EXPECT_EQ(letter, CString(u"W:"));
  EXPECT_EQ(account->m_AccountData.m_strDriveName, GetCloudTypeName(50));
  EXPECT_EQ(free, CAccountManager::ListFreeDriveLetters(CString()));
  CAccountData stored;
  CAccountManager::GetInstance()->LoadAccountData(u"key-1", stored);
  EXPECT_TRUE(stored.m_strDriveName.IsEmpty()) << "nothing was written";
}

TEST_F(BaseSettings, OnlyALetterIsTakenAsTheDriveLetter) {
  CountingAccount* account = SignIn();
  // Lines logged earlier would otherwise add to the count of refusals at the end.
  ProgramLogLines::Get().Clear();
  // A reference to the live record, so each check sees the latest update without fetching it
  // again.
  const CAccountData& record = account->m_AccountData;
  m_handler.UpdateVirtualDrive(u"Team", u"X");
  EXPECT_EQ(record.m_strDriveLetter, CString(u"X"));
  EXPECT_EQ(record.m_strDriveName, CString(u"Team"));
  m_handler.UpdateVirtualDrive(u"Team", u"Y:");
  EXPECT_EQ(record.m_strDriveLetter, CString(u"Y:"));
  // The letter names the mount folder: anything else changes nothing.
  for (const char16_t* refused : {u"xy", u"/", u"../a", u"", u"x", u"Z:/", u"\\"}) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(refused));
    m_handler.UpdateVirtualDrive(u"Other", refused);
    EXPECT_EQ(record.m_strDriveLetter, CString(u"Y:"));
    EXPECT_EQ(record.m_strDriveName, CString(u"Team"));
  }
  // One line for each of the seven refused texts; the accepted "X" and "Y:" log none. Lower-case
  // "x" is among the refused, and so is "Z:/", where a valid start does not help.
  EXPECT_EQ(ProgramLogLines::Get().Count("refused: not a letter A-Z"), 7);
}

TEST_F(BaseSettings, NotificationSwitchesAreOnUnlessTheFileSaysOtherwiseAndOffWithoutAnAccount) {
  CFileNotificationHandler switches;
  CAccountManager::GetInstance();
  EXPECT_FALSE(switches.IsUploadNotify());
  EXPECT_FALSE(switches.IsLockFileNotify());
  EXPECT_FALSE(switches.IsRemindMeNotify());
  // Without an account there is no file to write to, so this "off" is lost and the switch reads as
  // on after the sign-in.
  switches.SetUploadNotify(false);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  SignIn();  // a settings file without a [Notification] section
  EXPECT_TRUE(switches.IsUploadNotify());
  EXPECT_TRUE(switches.IsLockFileNotify());
  EXPECT_TRUE(switches.IsRemindMeNotify());
  switches.SetLockFileNotify(false);
  EXPECT_TRUE(switches.IsUploadNotify());
  EXPECT_FALSE(switches.IsLockFileNotify());
  OrbSettingsMgr::KelmoDriveSettingManager file(
      AccountSettingsMap::GetInstance().GetSettingManager(u"user1")->m_strStoreName);
  file.Load(AccountSettingsMap::SettingsFilePath(u"user1"));
  EXPECT_EQ(file.GetBool(Keys::Notification, Keys::UseLockFileNotify, 1), 0);
}

// Two places hold a show-onboarding value, the registry and the account's settings file. Closing
// the dialog sets the account's to 0 and leaves the registry's at 1, and IsShowOnboarding still
// answers true.
TEST_F(BaseSettings, ClosingTheOnboardingWritesTheAccountsSettingOnly) {
  const CString key(kProductRegistryKey);
  COnboardHandler onboarding;
  EXPECT_TRUE(onboarding.IsShowOnboarding()) << "a missing value shows it";
  ASSERT_TRUE(OrbCommon::RegWriteDword(HKEY_CURRENT_USER, key, u"show_onboarding", 1, false));
  SignIn();
  onboarding.CloseOnboardDialog(false);
  OrbSettingsMgr::KelmoDriveSettingManager file(
      AccountSettingsMap::GetInstance().GetSettingManager(u"user1")->m_strStoreName);
  file.Load(AccountSettingsMap::SettingsFilePath(u"user1"));
  EXPECT_EQ(file.GetBool(Keys::General, Keys::ShowOnboard, 1), 0);
  // The default 7 tells a value that was deleted from one that was left at 1.
  EXPECT_EQ(OrbCommon::RegReadDword(HKEY_CURRENT_USER, key, u"show_onboarding", 7), 1u);
  EXPECT_TRUE(onboarding.IsShowOnboarding());
}

// The sync engine of a temporary folder, with no account signed in: the
// lists are those of the empty account id.
class Lists : public ::testing::Test {
 protected:
  // The handler gets a plain pointer, so the engine has to exist first and stay alive as long as
  // the handler may use it.
  void SetUp() override {
    m_engine = std::make_unique<FolderSyncManager>(
        OrbFileSystem::WinPath(Platform::FromNativePath(m_dir.File("main.db"))), nullptr);
    m_handler.SetSyncEngine(m_engine.get());
  }
  // Puts a failure straight into the engine's list without running a sync. The item's key is the
  // base path joined with the relative one, as in "C:\Sync\own.txt"; an unset folder flag is
  // reported as not a directory.
  void Fail(const char16_t* relative, int reason, std::int64_t serverError, std::optional<bool> folder) {
    SyncFailRecord record;
    record.localBasePath = OrbFileSystem::WinPath(u"C:\\Sync");
    record.relativePath = OrbFileSystem::WinPath(relative);
    record.failReason = static_cast<SyncResult>(reason);
    record.errorCode = serverError;
    record.isDirectory = folder;
    m_engine->FailList().Set(record);
  }
  static std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

  // Members are destroyed in reverse order: the handler goes first, then the engine it points to,
  // then the folder with the engine's database.
  testsupport::TempDir m_dir{"kd-lists"};
  std::unique_ptr<FolderSyncManager> m_engine;
  ErrorAndConflictHandler m_handler;
};

// Which table gives the link depends on the failure reason. Reasons 49 and 15 both carry server
// error 4011, but 49 takes the server table's link and 15 its own; reason 3 takes the server link
// of 4041.
TEST_F(Lists, FailListTextCarriesTheItemsLinksAndAFinalLineFeed) {
  EXPECT_EQ(Utf8(m_handler.GetSyncFailList()), "[]\n");
  Fail(u"server.txt", 49, 4011, std::nullopt);
  Fail(u"own.txt", 15, 4011, true);
  Fail(u"fallback.txt", 3, 4041, false);
  const std::string text = Utf8(m_handler.GetSyncFailList());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const nlohmann::json list = nlohmann::json::parse(text);
  ASSERT_EQ(list.size(), 3u);
  // Looked up by file name, so the checks do not depend on the order of the list.
  std::map<std::string, nlohmann::json> byName;
  for (const nlohmann::json& item : list) byName[item["fileName"]] = item;
  auto link = [](const NuUtility::HelpLinkTable& table, int code) {
    return Platform::Utf16ToUtf8(NuUtility::GetErrorHelpLink(table, code).View());
  };
  EXPECT_EQ(byName["server.txt"]["link"], link(NuUtility::GetServerErrorHelpTable(), 4011));
  EXPECT_EQ(byName["own.txt"]["link"], link(NuUtility::GetSyncFailureHelpTable(), 15));
  EXPECT_EQ(byName["fallback.txt"]["link"], link(NuUtility::GetServerErrorHelpTable(), 4041));
  // Two empty links would also compare equal above, so this and the next check make sure that real
  // and different links were found.
  EXPECT_NE(byName["server.txt"]["link"], "");
  EXPECT_NE(byName["own.txt"]["link"], byName["server.txt"]["link"]);
  EXPECT_EQ(byName["server.txt"]["isDirectory"], false);
  EXPECT_EQ(byName["own.txt"]["isDirectory"], true);
  EXPECT_EQ(byName["own.txt"]["key"], "C:\\Sync\\own.txt");
  // Compact, keys in name order.
  EXPECT_EQ(text, list.dump() + "\n");
}

TEST_F(Lists, AKeyListedTwiceIsRemovedOnceAndBadRemovalTextsRemoveNothing) {
  Fail(u"a.txt", 3, 0, false);
  Fail(u"b.txt", 3, 0, false);
  m_handler.GetSyncFailList();
  ASSERT_EQ(m_engine->FailList().ShownCount(""), 2);
  // Text that is not JSON, a bare string that does name a listed item, and a number: none of them
  // is a list of keys.
  for (const char* bad : {"not json", "\"C:\\\\Sync\\\\a.txt\"", "42"}) m_handler.RemoveSyncFailItems(bad);
  EXPECT_EQ(m_engine->FailList().ShownCount(""), 2);
  m_handler.RemoveSyncFailItems(R"(["C:\\Sync\\a.txt","C:\\Sync\\a.txt"])");
  EXPECT_EQ(m_engine->FailList().ShownCount(""), 1);
  const nlohmann::json left = nlohmann::json::parse(Utf8(m_handler.GetSyncFailList()));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["fileName"], "b.txt");
  // An element that cannot be read as a string ends the removal there.
  m_handler.RemoveSyncFailItems(R"([["C:\\Sync\\b.txt"],"C:\\Sync\\b.txt"])");
  EXPECT_EQ(m_engine->FailList().ShownCount(""), 1);
  // An object is walked by its values, so the key under "x" is removed just as from an array.
  m_handler.RemoveSyncFailItems(R"({"x":"C:\\Sync\\b.txt"})");
  EXPECT_EQ(m_engine->FailList().ShownCount(""), 0);
}

TEST_F(Lists, ConflictTimesAreLocalTimeAndRemovalsReachTheEngine) {
  // 2026-01-02 03:04:05 UTC.
  const OrbCommon::FileTime time = OrbCommon::FileTimeFromUnixSeconds(1767323045);
  m_engine->Conflicts().Add("", OrbFileSystem::WinPath(u"C:\\Sync\\doc.txt"),
                            OrbFileSystem::WinPath(u"C:\\Sync\\doc (1).txt"), time,
                            OrbFileSystem::WinPath(u"C:\\Sync\\doc (2).txt"), time);
  struct Zone {
    const char* tz;
    const char* expected;
  } zones[] = {{"UTC", "2026-01-02 03:04:05"}, {"Asia/Seoul", "2026-01-02 12:04:05"}};
  // The same instant is read in both zones: 03:04:05 UTC is nine hours later on the clock in
  // Seoul, 12:04:05.
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    // The C library keeps the zone it last read, so tzset must follow the change of TZ. It is
    // called once more after the loop, when the variable has its old value back, so that later
    // tests do not run in Seoul time.
    testsupport::ScopedEnv tz("TZ", zone.tz);
    ::tzset();
    const std::string text = Utf8(m_handler.GetSyncConflictList());
    EXPECT_EQ(text.back(), '\n');
    const nlohmann::json list = nlohmann::json::parse(text);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["time1"], zone.expected);
    EXPECT_EQ(list[0]["name2"], "doc (2).txt");
    EXPECT_EQ(list[0]["fileName"], "doc.txt");
  }
  ::tzset();
  m_handler.RemoveSyncConflictItem(u"C:\\Sync\\doc.txt");
  EXPECT_EQ(m_engine->Conflicts().Count(""), 0);
  // Removing a conflict that is already gone does nothing.
  m_handler.RemoveSyncConflictItem(u"C:\\Sync\\doc.txt");
  EXPECT_EQ(Utf8(m_handler.GetSyncConflictList()), "[]\n");
}

TEST(FaqLinks, NineEntriesInIndexOrder) {
  const nlohmann::json links = nlohmann::json::parse(Platform::Utf16ToUtf8(FaqLinksHandler().GetFaqLinks().View()));
  // Must stop the test on failure: indexing a constant JSON array past its end is undefined.
  ASSERT_EQ(links.size(), 9u);
  EXPECT_EQ(links[0]["id"], "WHAT_IS_VIRTUAL_DRIVE");
  EXPECT_EQ(links[8]["question_key"], "IDS_FAQ_DRIVE_W_STORAGE_MEANING");
  EXPECT_EQ(links[5]["url"],
            Platform::Utf16ToUtf8(NuUtility::GetFaqHelpLink(NuUtility::GetFaqHelpTable(), 5).View()));
}

// Keeps error lines as "title: message" and drops the other levels. The lock guards the lines,
// since a logger can be called from several threads; a reader takes it too.
class LogErrors : public OrbLog::OrbLoggerInterface {
 public:
  LogErrors() : OrbLoggerInterface(0) {}
  void Trace(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Debug(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Info(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Warn(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Error(std::u16string_view t, std::u16string_view m, const std::source_location&) override {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(Platform::Utf16ToUtf8(t) + ": " + Platform::Utf16ToUtf8(m));
  }
  void Critical(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Flush() override {}
  std::mutex lock;
  std::vector<std::string> lines;
};

TEST(LocateLocalFile, AnExistingFileIsShownOnceAMissingOneOnlyLogged) {
  testsupport::PrivateBus bus;
  ASSERT_TRUE(bus.started()) << bus.Describe();
  uiinterfaces_test::FileManagerService files;
  ASSERT_TRUE(files.Start(bus.Address()));
  // Set before the handler is used, so that its call goes to the private bus, where the test's
  // file manager service is listening, and not to the desktop's own session.
  testsupport::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
  testsupport::TempDir dir("kd-locate");
  ASSERT_TRUE(std::ofstream(dir.File("report 1.txt")).good());
  // The global sink list keeps the pointer after the test ends, so the logger is never deleted;
  // being static, it is also appended only once if the test is repeated.
  static LogErrors* errors = [] {
    auto* made = new LogErrors;
    g_orbLogSinks.Append(made);
    return made;
  }();
  ErrorAndConflictHandler handler;
  const CString present(Platform::FromNativePath(dir.File("report 1.txt")).c_str());
  handler.LocateLocalFile(present);
  // The call arrives over the bus, so the test waits for it before asking for the missing file;
  // the list read afterwards must still hold just this one.
  ASSERT_TRUE(files.WaitForCalls(1));
  const CString missing(Platform::FromNativePath(dir.File("gone.txt")).c_str());
  handler.LocateLocalFile(missing);
  const std::vector<std::string> calls = files.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The path is sent as a URI, so the space in "report 1.txt" becomes %20.
  EXPECT_EQ(calls[0], "ShowItems file://" + dir.Path() + "/report%201.txt");
  std::lock_guard<std::mutex> guard(errors->lock);
  int missingLines = 0;
  for (const std::string& line : errors->lines)
    missingLines += line == "Sync: File " + Platform::Utf16ToUtf8(missing.View()) + " is not existed.";
  EXPECT_EQ(missingLines, 1);
}

}  // namespace
