/*
 * Checks the update manager and the controller against the shared UpgradeConfig: HTTP settings,
 * cookie file, package path, free space and the relaunch of the product. InitHttpSettings copies
 * the configuration into process-wide settings when called, so a test changes the configuration
 * first and then calls it again. Those settings and the disk space hook outlive a single test,
 * which is why the fixture restores them. Files and registry values are real ones, placed below
 * the fixture's root or in the current user's hive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/ArgumentProbe.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/FreeSpace.h"
#include "upgrader/engine/UpdateManager.h"
#include "upgrader/engine/UpgradeController.h"
#include "upgrader/engine/tests/EngineFixture.h"
#include "upgrader/httpclient/HttpSettings.h"

namespace {

using namespace std::chrono_literals;

class UpdateManagerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A copy, because the tests write through the reference that GetHttpSettings returns.
    m_saved = GetHttpSettings();
  }
  void TearDown() override {
    GetHttpSettings() = m_saved;
    // The hook captures locals of a test body by reference. Left in place, it would reach into a
    // frame that is gone.
    Platform::SetDiskFreeSpaceHook(nullptr);
    EngineTest::TearDown();
  }
  HttpSettings m_saved;
};

TEST_F(UpdateManagerTest, NothingStartedNothingChecked) {
  UpgradeController controller;
  EXPECT_EQ(controller.GetState(), 0);
  EXPECT_EQ(controller.GetUpdateType(), 0);
  controller.StopUpgrade();  // no transfer in flight: only the flag
  EXPECT_EQ(controller.GetState(), 0);
}

// Covers language, speed limit and proxy in turn on the one manager instance, so each part builds
// on what the calls before it left behind.
TEST_F(UpdateManagerTest, HttpSettingsFromTheConfiguration) {
  struct Case {
    // 2 and 4 have languages of their own; the other values tried, negative ones included, fall
    // back to en_US.
    std::int32_t lang;
    const char* language;
  } cases[] = {{2, "zh_CN"}, {-1, "en_US"}, {5, "en_US"}, {4, "ja_JP"}, {0, "en_US"}};
  for (const Case& c : cases) {
    UpgradeConfig::Instance().lang = c.lang;
    CUpdateManager::Instance().InitHttpSettings();
    EXPECT_EQ(GetHttpSettings().deviceLanguage, c.language) << c.lang;
  }
  EXPECT_EQ(GetHttpSettings().userAgent, "KelmoMobile/3.9.0.1 (Windows 10 (10.0 Build 19045);TavvoKelmo)");
  EXPECT_TRUE(CUpdateManager::Instance().Client().IsInitialized());

  for (const auto& [limit, text] : {std::pair{0, "Global download speed limiter: disabled (unlimited)"},
                                    std::pair{-5, "Global download speed limiter: disabled (unlimited)"},
                                    std::pair{300, "Global download speed limiter initialized: 300 KB/s"}}) {
    UpgradeConfig::Instance().speedLimitKBps = limit;
    // 0 and -5 expect the same text, so without this the line of the first could satisfy the check
    // for the second.
    Drain();
    CUpdateManager::Instance().InitHttpSettings();
    EXPECT_TRUE(WaitForLog(text)) << limit;
  }
  UpgradeConfig::Instance().speedLimitKBps = -1;

  // The proxy is applied only with a server; without one what was set stays.
  GetHttpSettings().proxy = "earlier:1";
  GetHttpSettings().proxyUser = "earlier";
  UpgradeConfig::Instance().proxyid = u"ann";
  UpgradeConfig::Instance().proxypass = u"secret";
  CUpdateManager::Instance().InitHttpSettings();
  EXPECT_EQ(GetHttpSettings().proxy, "earlier:1");
  EXPECT_EQ(GetHttpSettings().proxyUser, "earlier");
  // With a server named, all three settings are overwritten, and the UTF-16 configuration arrives
  // as UTF-8.
  UpgradeConfig::Instance().proxyserver = u"proxy.localhost:3128";
  CUpdateManager::Instance().InitHttpSettings();
  EXPECT_EQ(GetHttpSettings().proxy, "proxy.localhost:3128");
  EXPECT_EQ(GetHttpSettings().proxyUser, "ann");
  EXPECT_EQ(GetHttpSettings().proxyPassword, "secret");
}

// InitHttpSettings leaves the file in place before any request is made, so its mode can be checked
// at once. The brand is part of its name.
TEST_F(UpdateManagerTest, TheCookieJarIsPrivate) {
  UpgradeConfig::Instance().brand = u"kelmo";
  CUpdateManager::Instance().InitHttpSettings();
  const std::string jar = (m_root / "data/kelmodrive/upgrader/$$kelmo$$cookie.txt").string();
  EXPECT_EQ(GetHttpSettings().cookieFile, Platform::Utf16ToUtf8(Platform::FromNativePath(jar)));
  struct stat st;
  // lstat does not follow links, so a link in place of the file would fail the regular-file check.
  ASSERT_EQ(::lstat(jar.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((m_root / "data/kelmodrive/upgrader").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdateManagerTest, FreeSpaceOfThePackagesFolder) {
  std::u16string asked;
  ULONGLONG answer = 0;
  BOOL succeeds = TRUE;
  // Stands in for the system's query: it records the folder asked about and answers with the
  // values of the current case.
  Platform::SetDiskFreeSpaceHook([&](LPCWSTR folder, ULARGE_INTEGER* free, ULARGE_INTEGER*, ULARGE_INTEGER*) {
    asked = folder;
    if (free) free->QuadPart = answer;
    return succeeds;
  });
  UpgradeConfig::Instance().brand = u"kelmo";
  const std::u16string package = CUpdateManager::Instance().GetPackagePath();
  // 14 is the length of the searched text, backslash included, so the path has to end with it.
  EXPECT_EQ(package.rfind(u"\\KELMOInst.exe"), package.size() - 14);
  EXPECT_NE(package.find(u"\\$$kelmo$$\\"), std::u16string::npos);

  // The limit is 314572800 bytes, 300 times 1024 times 1024, and must be exceeded: exactly that
  // much is no room, one byte more is. The last case offers plenty of space, but the query reports
  // failure, and that counts as no room.
  struct Case {
    ULONGLONG free;
    BOOL succeeds;
    bool room;
  } cases[] = {{314572800, TRUE, false}, {314572801, TRUE, true}, {0, TRUE, false}, {1ull << 40, FALSE, false}};
  for (const Case& c : cases) {
    answer = c.free;
    succeeds = c.succeeds;
    EXPECT_EQ(HasRoomForPackage(package), c.room) << c.free;
    EXPECT_EQ(asked, package.substr(0, package.rfind(u'\\'))) << "the work folder is asked, not its root";
  }
  UpgradeConfig::Instance().isUpdater = true;
  // Cut at the old path's last backslash, so this also fails if the folder part changes length
  // with isUpdater.
  EXPECT_EQ(CUpdateManager::Instance().GetPackagePath().substr(package.rfind(u'\\')), u"\\NewUpgrader.zip");
}

// Takes away one obstacle at a time: first no registry value, then a folder without the program,
// then both in place.
TEST_F(UpdateManagerTest, RelaunchStartsTheProductWithItsArgument) {
  UpgradeConfig& config = UpgradeConfig::Instance();
  config.productRegKey = u"Unimo";
  config.installDirValueName = u"SOFTWARE\\KelmoMobile\\TavvoKelmo";
  config.productExeName = u"KELMO.exe";
  UpgradeController controller;
  // No install folder in the registry.
  EXPECT_FALSE(controller.RelaunchApp());

  const std::string folder = (m_root / "home").string();
  const std::u16string windows = Platform::FromNativePath(folder);
  // The string with backslashes is the name of a value under the key Unimo, not a key path. The
  // size is in bytes: two per UTF-16 unit, terminator included.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Unimo", u"SOFTWARE\\KelmoMobile\\TavvoKelmo", REG_SZ, windows.c_str(),
                            static_cast<DWORD>((windows.size() + 1) * 2)),
            ERROR_SUCCESS);
  {
    // The folder is there, the program is not: nothing starts.
    testsupport::ArgumentProbe other(folder, "OTHER.exe");
    // The probe puts a different program into the folder, which shows that the configured name is
    // looked for and not just any executable.
    EXPECT_FALSE(controller.RelaunchApp());
    EXPECT_FALSE(other.NextStart(0ms));
  }
  testsupport::ArgumentProbe product(folder, "KELMO.exe");
  EXPECT_TRUE(controller.RelaunchApp());
  auto args = product.NextStart(20s);
  ASSERT_TRUE(args);
  // The whole list is compared, so an additional argument would fail too.
  EXPECT_EQ(*args, std::vector<std::string>{"nckup"});
}

}  // namespace
