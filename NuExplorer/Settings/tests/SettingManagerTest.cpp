/*
 * Checks the settings manager through its facade: defaults, repair of bad values, persistence and
 * the exact text of the file. Values are changed through one facade and read through a fresh one
 * of the same name, so they can only have travelled through the file. Where the stored form
 * matters, the file is deciphered and compared as text. Each test uses its own store name, which
 * keeps their files apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "NuExplorer/Settings/SettingKeys.h"
#include "NuExplorer/Settings/SettingsCipher.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/Settings/tests/SettingsTestSupport.h"
#include "OrbCommon/LegacyLog.h"

namespace {

using namespace settings_test;
using OrbSettingsMgr::KelmoDriveSettingManager;

// A facade made and loaded from "<Accounts>\<name>\settings.ini".
std::unique_ptr<SettingsFacade> Loaded(const std::u16string& name) {
  auto facade = std::make_unique<SettingsFacade>(CString(name));
  facade->Create();
  facade->manager->Load(AccountsPath(name + u"\\settings.ini"));
  return facade;
}

// Shows what is on disk, not what a manager holds in memory. The key depends on the store name, so
// the name given here must be the one the file was saved under.
std::string PlainFile(const std::u16string& name) {
  AesKeyBlock block;
  OrbSettingsMgr::MakeSettingsKey(block, OrbSettingsMgr::SettingsKeyMaterial(CString(name)));
  return OrbSettingsMgr::DecipherSettings(block,
                                          testsupport::ReadFile(Native(AccountsPath(name + u"\\settings.ini"))));
}

// Writes an entry directly, past the facade's setters, so that tests can plant values those would
// not produce. It returns void because ASSERT macros need that; a failure ends this helper but not
// the calling test.
void Store(const std::u16string& name, const CString& section, const CString& key, const CString& value) {
  auto facade = Loaded(name);
  facade->manager->SetString(section, key, value);
  ASSERT_EQ(facade->manager->Save(), 1);
}

// Nothing is ever saved under this name, so every value is a default.
TEST(SettingManager, NewInstallationDefaults) {
  auto facade = Loaded(u"fresh");
  const KelmoDriveSettingManager& m = *facade->manager;
  // Loading counts as done even when there is no file to read.
  EXPECT_EQ(m.m_nLoaded, 1);
  EXPECT_EQ(m.m_nAutoLogin, 0);
  EXPECT_EQ(m.m_nUseMount, 1);
  EXPECT_EQ(U8(m.m_strDriveLetter), "W:");
  EXPECT_EQ(U8(m.m_strDriveName), "Tavvo Kelmo Drive");
  EXPECT_EQ(m.m_nUseSystemProxy, 0);
  EXPECT_EQ(m.m_nUseProxy, 0);
  for (const CStringA* text : {&m.m_proxyInfo.type, &m.m_proxyInfo.server, &m.m_proxyInfo.port,
                               &m.m_proxyInfo.userName, &m.m_proxyInfo.password, &m.m_strSystemProxyUsername,
                               &m.m_strSystemProxyPassword})
    EXPECT_TRUE(text->IsEmpty());
  // The notification switches and the onboarding flag default to on, unlike the proxy switches
  // above.
  EXPECT_EQ(facade->GetUploadNotify(), 1);
  EXPECT_EQ(facade->GetLockFileNotify(), 1);
  EXPECT_EQ(facade->GetRemindMeNotify(), 1);
  EXPECT_EQ(facade->GetShowOnboard(), 1);
  EXPECT_EQ(facade->manager->SupportsDriveOptions(), 1);
  EXPECT_EQ(facade->manager->SupportsLoginOptions(), 0);
}

// A stored letter is kept if it is two characters ending in a colon. "1:" passes, so the first
// character need not be a letter; "X" is too short, "X:\" too long, and "XY" lacks the colon.
TEST(SettingManager, BrokenDriveLettersBecomeW) {
  struct Case {
    const char16_t* stored;
    const char* loaded;
  } cases[] = {{u"X:", "X:"}, {u"1:", "1:"}, {u"X", "W:"}, {u"X:\\", "W:"}, {u"", "W:"}, {u"XY", "W:"}};
  for (const Case& c : cases) {
    Store(u"letters", OrbSettingsMgr::Keys::Mount, OrbSettingsMgr::Keys::DriveLetter, c.stored);
    const std::string fileBefore = PlainFile(u"letters");
    auto facade = Loaded(u"letters");
    EXPECT_EQ(U8(facade->manager->m_strDriveLetter), c.loaded) << U8(CString(c.stored));
    EXPECT_EQ(U8(facade->manager->GetString(u"Mount", u"DriveLetter", u"?")), c.loaded) << "the store is repaired";
    EXPECT_EQ(PlainFile(u"letters"), fileBefore) << "and saved only with the next change";
  }
}

// The log hook is a plain function pointer, so its lambda cannot capture anything and reaches the
// test's vector through this global.
std::vector<std::u16string>* g_legacyLines = nullptr;

// Loads the same broken file twice, first with log output off and then on. One line in total
// proves that the first load was silent and the second logged the repair.
TEST(SettingManager, DriveLetterRepairIsALegacyLogLineWhenThatLogIsOn) {
  Store(u"legacy", OrbSettingsMgr::Keys::Mount, OrbSettingsMgr::Keys::DriveLetter, u"X");
  std::vector<std::u16string> lines;
  g_legacyLines = &lines;
  auto* saved = OrbCommon::Detail::g_logDebugOutput;
  OrbCommon::Detail::g_logDebugOutput = [](LPCWSTR line) { g_legacyLines->emplace_back(line); };
  // Enabled before the first load, so that the output flag is the only difference between the two.
  OrbCommon::g_enabledLogTags.insert(u"Error");
  Loaded(u"legacy");  // the legacy log is off: nothing
  OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
  // The repair happens again because loading does not save it: the file still holds "X".
  Loaded(u"legacy");
  // All log state is put back before the assertions, since a failing ASSERT would skip anything
  // after it and leave the hook pointing at a dead vector.
  OrbCommon::g_logOutputFlags = 0;
  OrbCommon::g_enabledLogTags.clear();
  OrbCommon::Detail::g_logDebugOutput = saved;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"[Error] Drive Letter Error Recovery"), std::u16string::npos) << U8(CString(lines[0]));
}

// Runs the three setter and getter pairs through member pointers, so a pair wired to different
// keys would show up.
TEST(SettingManager, NotificationSwitchesSurviveARestart) {
  struct Case {
    void (SettingsFacade::*set)(int);
    int (SettingsFacade::*get)();
  } cases[] = {{&SettingsFacade::SetUploadNotify, &SettingsFacade::GetUploadNotify},
               {&SettingsFacade::SetLockFileNotify, &SettingsFacade::GetLockFileNotify},
               {&SettingsFacade::SetRemindMeNotify, &SettingsFacade::GetRemindMeNotify}};
  // Off is tried first because a missing entry reads as on; a lost write would give 1, not 0.
  // Switching back to 1 then has to overwrite a stored 0.
  for (const Case& c : cases) {
    {
      auto facade = Loaded(u"notify");
      (facade.get()->*c.set)(0);
      EXPECT_EQ((facade.get()->*c.get)(), 0);
    }
    auto again = Loaded(u"notify");
    EXPECT_EQ((again.get()->*c.get)(), 0);
    (again.get()->*c.set)(1);
    EXPECT_EQ((Loaded(u"notify").get()->*c.get)(), 1);
  }
}

// Only the five values set here reach the file, since defaults are not written out. They are set
// in the order mount, login, proxy, notification, yet the file comes out sorted.
TEST(SettingManager, SwitchesAndAutoLoginArePersisted) {
  {
    auto facade = Loaded(u"switches");
    facade->SetUseMount(0);
    EXPECT_EQ(facade->manager->SetAutoLogin(1), 1);
    facade->SetUseProxy(1);
    facade->SetUseSystemProxy(1);
    facade->SetUploadNotify(0);
  }
  auto again = Loaded(u"switches");
  EXPECT_EQ(again->manager->m_nUseMount, 0);
  EXPECT_EQ(again->manager->m_nAutoLogin, 1);
  EXPECT_EQ(again->manager->m_nUseProxy, 1);
  EXPECT_EQ(again->manager->m_nUseSystemProxy, 1);
  // Sections in code-unit order, each key in order, CR LF everywhere.
  EXPECT_EQ(PlainFile(u"switches"),
            "[Connection]\r\nUseProxy=true\r\nUseSystemProxy=true\r\n"
            "[General]\r\nAutoLogin=true\r\n"
            "[Mount]\r\nUseMount=false\r\n"
            "[Notification]\r\nUseUploadNotify=false\r\n");
}

TEST(SettingManager, LoginOptionsStoreNothing) {
  auto facade = Loaded(u"login");
  // On is already the default, but setting it still writes an entry and so creates the file.
  facade->SetUploadNotify(1);  // the file exists
  const std::string before = testsupport::ReadFile(Native(AccountsPath(u"login\\settings.ini")));
  facade->SetDetailLog(1);
  facade->SetMultiLoginPrevent(1);
  facade->SetBrowserCookie(u"cookie=1");
  EXPECT_EQ(testsupport::ReadFile(Native(AccountsPath(u"login\\settings.ini"))), before);
  // The default 7 is neither boolean value, so getting it back shows that no entry exists.
  EXPECT_EQ(facade->manager->GetBool(u"General", u"DetailLog", 7), 7);
  EXPECT_TRUE(facade->GetBrowserCookie().IsEmpty());
  EXPECT_EQ(facade->GetExtraLoginFlag(), 0);
}

// This facade never had Create called. The getters answer 0 here, although with a manager an
// absent entry would read as 1, and the setters do not create a manager on demand.
TEST(SettingManager, WithoutAManagerGettersAnswerZeroAndSettersDoNothing) {
  SettingsFacade facade(u"none");
  EXPECT_EQ(facade.GetShowOnboard(), 0);
  EXPECT_EQ(facade.GetUploadNotify(), 0);
  EXPECT_EQ(facade.GetLockFileNotify(), 0);
  EXPECT_EQ(facade.GetRemindMeNotify(), 0);
  facade.SetUseMount(0);
  facade.SetUploadNotify(0);
  facade.SetUseProxy(1);
  facade.SetProxyInfo(NetworkProxy{1, "h", "1", "", ""});
  EXPECT_EQ(facade.manager, nullptr);
}

// Saving writes everything that was loaded, including sections and keys the program has no
// operation for, so changing one switch does not drop them.
TEST(SettingManager, EntriesNoOperationUsesAreWrittenBack) {
  Store(u"unknown", u"Sync", u"UseOneToOne", u"true");
  // This second call loads the entry of the first and saves both.
  Store(u"unknown", u"Zeta", u"Other", u"kept as is");
  auto facade = Loaded(u"unknown");
  facade->SetUploadNotify(0);
  EXPECT_EQ(PlainFile(u"unknown"),
            "[Notification]\r\nUseUploadNotify=false\r\n[Sync]\r\nUseOneToOne=true\r\n[Zeta]\r\nOther=kept as is\r\n");
}

// Follows the shared facade from having no manager to having a replaced one. It outlives the test,
// so the null check below holds only if nothing earlier in this process has called Create on it.
TEST(SettingManager, GlobalFacadeAndReplacingTheManager) {
  SettingsFacade& global = OrbSettingsMgr::GetGlobalSettings();
  EXPECT_EQ(&global, &OrbSettingsMgr::GetGlobalSettings());
  EXPECT_EQ(U8(global.name), "Global");
  EXPECT_EQ(global.manager, nullptr);
  global.Create();
  ASSERT_NE(global.manager, nullptr);
  EXPECT_EQ(U8(global.manager->m_strStoreName), "Global");
  EXPECT_EQ(global.manager->m_nLoaded, 0);
  global.manager->Load(AccountsPath(u"settings_Global.ini"));
  // Saved to the path given to Load, which is how the value outlives the manager replaced next.
  global.SetUploadNotify(0);
  global.Create();  // a new, unloaded manager
  EXPECT_EQ(global.manager->m_nLoaded, 0);
  // The new manager has read nothing, so the default 1 appears although the file holds 0, until
  // the next Load.
  EXPECT_EQ(global.GetUploadNotify(), 1);
  global.manager->Load(AccountsPath(u"settings_Global.ini"));
  EXPECT_EQ(global.GetUploadNotify(), 0);
}

}  // namespace
