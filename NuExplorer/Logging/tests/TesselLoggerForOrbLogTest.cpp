// The main program's log collection end to end: both OrbLog sinks, the
// application logger built from the settings and the global proxy, the
// statistics logger, and the full dump of a crash caught by the SDK.
#include "NuExplorer/Logging/TesselLoggerForOrbLog.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NuCommon/tests/ProductEnvironment.h"
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/Logging/FullCrashDump.h"
#include "NuExplorer/Logging/LogCollectionSettings.h"
#include "NuExplorer/Logging/OrbCommonLogForOrbLog.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "NuExplorer/Logging/StatisticsLog.h"
#include "NuExplorer/Accounts/WindowsUserName.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/Registry.h"
#include "Platform/Tessel/Tessel.h"
#include "security/Base64.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/Child.h"
#include "testsupport/Servers.h"

namespace {

using tstest::json;

// A second process: with KD_FULL_DUMP_CRASH set it builds the application
// logger ("remove" then removes the Dump folder again) and faults, once the
// program has loaded, as the main program does.
class CrashHelper : public ::testing::Environment {
 public:
  // Runs in the child before any test and ends the process there, so the child never gets as far
  // as the suites.
  void SetUp() override {
    const char* mode = std::getenv("KD_FULL_DUMP_CRASH");
    // Other suites' environments may have moved the data folder meanwhile.
    ::setenv("XDG_DATA_HOME", std::getenv("KD_FULL_DUMP_DATA"), 1);
    // The folder paths are cached, so the new XDG_DATA_HOME takes effect only once the caches are
    // dropped.
    OrbCommon::Details::ResetSpecialFolderCaches();
    PrepareFullDumpFolder();
    GetAppLogger();
    // The folder goes after both preparation steps, so the crash handler meets a path that was
    // valid when it was set up.
    if (std::string(mode) == "remove") std::filesystem::remove_all(std::getenv("KD_FULL_DUMP_FOLDER"));
    std::raise(SIGSEGV);
    // Reached only if the signal did not end the process. The exit status differs from death by
    // SIGSEGV, so the parent notices.
    std::_Exit(20);
  }
};
// Registered during static initialization, which is before the tests start. In an ordinary run the
// variable is not set and nothing is registered.
[[maybe_unused]] ::testing::Environment* const g_crashHelper =
    std::getenv("KD_FULL_DUMP_CRASH") ? ::testing::AddGlobalTestEnvironment(new CrashHelper) : nullptr;

// Guards g_lines, since the hook runs on the thread that writes the log.
std::mutex g_linesMutex;
std::vector<std::u16string> g_lines;
void Capture(LPCWSTR line) {
  std::lock_guard lock(g_linesMutex);
  g_lines.emplace_back(line);
}

// Gives each test its own server, taken as the log collector through the settings. The certificate
// file and host must be in place before a logger is built, because the loggers are built once and
// keep what they read.
class LogCollection : public ProductEnvironment {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    m_server = std::make_unique<tstest::TestServer>();
    ::setenv("SSL_CERT_FILE", m_server->CaFile().c_str(), 1);
    // The installed version that the collected batches are expected to carry.
    ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Tavvo Kelmo Drive", u"version",
                                          u"3.1.0"));
    // The proxy resolves names with the system's resolver: the collector by address.
    WriteIni(u"HOSTS", kLogCollectorHostKey, CString(("127.0.0.1:" + std::to_string(m_server->ApiPort())).c_str()));
  }
  void TearDown() override {
    OrbCommon::g_logOutputFlags = 0;
    OrbCommon::g_enabledLogTags.clear();
    // The hook and the flags are globals of the legacy log, so they are reset for the tests that
    // follow.
    OrbCommon::Detail::g_logDebugOutput = nullptr;
    ProductEnvironment::TearDown();
  }
  json Batches(std::size_t atLeast) {
    return m_server->Control("GET", "/control/logs/batches?atLeastRecords=" + std::to_string(atLeast))["batches"];
  }
  std::unique_ptr<tstest::TestServer> m_server;
};

// The application logger is built once per process: one test drives it.
TEST_F(LogCollection, RecordsReachTheSdkThroughTheGlobalProxyAtTheConfiguredLevel) {
  // The global settings use a proxy with credentials; the SDK goes through it.
  testsupport::TinyProxy proxy(m_server->ApiPort(), testsupport::Credentials{"ann", "pa.ss-word"});
  ASSERT_TRUE(proxy.started()) << proxy.Describe();
  // The proxy has to be in the global settings before the first call of GetAppLogger, since the
  // logger takes it up only when it is built.
  SettingsFacade& settings = OrbSettingsMgr::GetGlobalSettings();
  settings.Create();
  settings.SetUseProxy(1);
  settings.SetProxyInfo(NetworkProxy{0, "127.0.0.1", CStringA(std::to_string(proxy.port()).c_str()), "ann", "pa.ss-word"});

  // The legacy log is off: its sink writes nothing.
  OrbCommon::g_logOutputFlags = 0;
  // The hook is installed although the log is off, so a line written by mistake would be caught at
  // the end.
  OrbCommon::Detail::g_logDebugOutput = &Capture;

  // Six records are written for each case, one per level from 0 to 5. TRACE lets all through, and
  // the first two both arrive as DEBUG. The case without a setting comes first, because a level
  // once written stays in the settings.
  struct Case {
    const char16_t* level;  // [TESSEL] LEVEL; null: not set
    std::vector<std::string> arriving;
  } cases[] = {
      {nullptr, {"WARN", "ERROR", "FATAL"}},
      {u"TRACE", {"DEBUG", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"}},
      {u"ERR", {"ERROR", "FATAL"}},
      {u"trace", {"WARN", "ERROR", "FATAL"}},  // not a level name: WARN
  };
  const std::source_location here = std::source_location::current();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level ? CStringA(c.level).GetString() : "(not set)");
    // Drops the records of the previous case, so the levels collected below belong to this one.
    m_server->Control("DELETE", "/control/logs/batches");
    if (c.level) WriteIni(u"TESSEL", u"LEVEL", c.level);
    OrbLog::OrbLogSinks sinks;
    sinks.Append(new OrbCommonLogForOrbLog(0));
    // The level is read again for each case and given to a new sink; the application logger behind
    // it stays the same.
    sinks.Append(new TesselLoggerForOrbLog(GetTesselLogLevelSetting()));
    // The text mixes a percent sign with a brace placeholder: the sign must survive and the
    // placeholder must take the level, giving "100% done 5" for the last record.
    for (int level = 0; level <= 5; ++level)
      OrbLogger(&sinks, u"Sync\u00E9", true, here).Write(static_cast<OrbLog::LogLevel>(level), "100% done {}", level);
    // Asks the collector only after the upload, or the records might still be on their way.
    ASSERT_TRUE(GetAppLogger().flush(20));

    std::vector<std::string> levels;
    json last;
    // The records may be spread over several batches, so the levels are gathered across them in
    // the order received.
    for (const json& batch : Batches(c.arriving.size())) {
      EXPECT_EQ(batch["projectKey"], kDefaultAppLogProjectKey);
      EXPECT_EQ(batch["version"], "3.1.0");
      for (const json& record : batch["records"]) {
        levels.push_back(record["level"]);
        last = record;
      }
    }
    EXPECT_EQ(levels, c.arriving);
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last["message"], "100% done 5");
    // Compared as a whole, so an extra attribute fails the test just as a missing one does. The
    // tag's U+00E9 must arrive as the two UTF-8 bytes C3 A9.
    const json expected = {
        {"Tag", "Sync\xC3\xA9"},
        {"SourceLocation", std::string(here.file_name()) + "(" + std::to_string(here.line()) + "," +
                               std::to_string(here.column()) + ")"},
        {"HostName", OrbCommon::GetHostName().GetString()},
        {"DeviceID", CStringA(OrbCommon::GetPCUniqueID(false)).GetString()},
        {"WinUserName", OrbCommon::Base64Encode(GetWindowsUserName()).GetString()},
        {"brand", "TAVVO KELMO"},
    };
    EXPECT_EQ(last["attributes"], expected);
  }
  // Shows that the records really went through the proxy and not straight to the server.
  EXPECT_TRUE(proxy.WaitForLog("CONNECT")) << proxy.Log();
  std::lock_guard lock(g_linesMutex);
  EXPECT_TRUE(g_lines.empty()) << "the legacy log is off";
}

TEST_F(LogCollection, StatisticsLinesGoUnderTheirOwnProjectKey) {
  // Written before the first call of GetStatisticsLogger, which reads the key while building the
  // logger.
  WriteIni(u"TESSEL", u"STATISTICS_PROJECT_KEY", u"00112233445566778899aabbccddeeff");
  WriteStatisticsLog(GetStatisticsLogger(), u"OverwriteSize Abnormal(Path: \\a\u00E9.txt, Size: 5, 7)");
  ASSERT_TRUE(GetStatisticsLogger().flush(20));
  const json batches = Batches(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["projectKey"], "00112233445566778899aabbccddeeff");
  ASSERT_EQ(batches[0]["records"].size(), 1u);
  const json record = batches[0]["records"][0];
  EXPECT_EQ(record["level"], "INFO");
  // The text passes through the thread code page, which is UTF-8 here: U+00E9 arrives as C3 A9.
  // The backslash is kept as it is.
  EXPECT_EQ(record["message"], "OverwriteSize Abnormal(Path: \\a\xC3\xA9.txt, Size: 5, 7)");
  // The statistics logger adds the device id alone, unlike the application logger.
  EXPECT_EQ(record["attributes"], (json{{"DeviceID", CStringA(OrbCommon::GetPCUniqueID(false)).GetString()}}));
}

TEST_F(LogCollection, TheProjectKeysAreSettingsWithBuiltInDefaults) {
  EXPECT_EQ(GetAppLogProjectKey(), kDefaultAppLogProjectKey);
  EXPECT_EQ(GetStatisticsProjectKey(), kDefaultStatisticsProjectKey);
  WriteIni(u"TESSEL", u"APP_PROJECT_KEY", u"ffeeddccbbaa99887766554433221100");
  EXPECT_EQ(GetAppLogProjectKey(), "ffeeddccbbaa99887766554433221100");
  // A key must be 32 lowercase hex digits. Uppercase letters, four digits or a 33rd character each
  // make the setting invalid, and the default is used.
  for (const char16_t* bad : {u"FFEEDDCCBBAA99887766554433221100", u"ffee", u"ffeeddccbbaa99887766554433221100x"}) {
    WriteIni(u"TESSEL", u"APP_PROJECT_KEY", bad);
    EXPECT_EQ(GetAppLogProjectKey(), kDefaultAppLogProjectKey) << CStringA(bad).GetString();
  }
}

// Crashes a second process and examines the dump from outside. The child is this same test
// program, which CrashHelper turns into a crashing one.
class CrashWithTheSdkDeathTest : public ProductEnvironment {
 protected:
  std::filesystem::path DumpFolder() const { return ProductFolder() / "Dump"; }
  std::filesystem::path DumpFile() const { return DumpFolder() / "NuExplorer_Logging_tests_Crash_Full.dmp"; }
  int Crash(const char* mode) {
    testsupport::Child child;
    // The variables select the child's mode and lead it to this test's data folder, so the dump
    // lands where DumpFile looks. A child that cannot be started gives -100, which matches no
    // expected status.
    if (!child.Start({.argv = {testsupport::SelfExe()},
                      .env = {std::string("KD_FULL_DUMP_CRASH=") + mode,
                              "KD_FULL_DUMP_FOLDER=" + DumpFolder().string(),
                              "KD_FULL_DUMP_DATA=" + (m_root / "data").string()}}))
      return -100;
    const int status = child.Wait();
    // Adds the child's own account to the failure; the caller still compares the status.
    if (status != testsupport::KilledBy(SIGSEGV)) ADD_FAILURE() << child.Describe();
    return status;
  }
  static unsigned Mode(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static std::uint64_t DumpType(const std::filesystem::path& path) {
    const std::string bytes = testsupport::ReadFile(path.string());
    std::uint64_t type = 0;
    // A missing, short or foreign file leaves the type at 0. The 32 bytes cover the 8-byte field
    // read at offset 24.
    if (bytes.size() >= 32 && bytes.compare(0, 4, "MDMP") == 0) std::memcpy(&type, bytes.data() + 24, sizeof type);
    return type;
  }
};

TEST_F(CrashWithTheSdkDeathTest, ACrashLeavesAFullDumpThatASecondCrashReplaces) {
  // The process must still die from the signal: catching the crash for the dump must not turn it
  // into a normal exit.
  EXPECT_EQ(Crash("crash"), testsupport::KilledBy(SIGSEGV));
  EXPECT_EQ(Mode(DumpFolder()), 0700u);
  EXPECT_EQ(Mode(DumpFile()), 0600u);
  EXPECT_EQ(DumpType(DumpFile()), 0x1926u);

  {
    // Overwrites the dump with plain text, for which DumpType gives 0, so the later check can
    // succeed only if the second crash wrote a new dump.
    std::ofstream older(DumpFile(), std::ios::trunc);
    older << "the first crash's dump";
  }
  EXPECT_EQ(Crash("crash"), testsupport::KilledBy(SIGSEGV));
  EXPECT_EQ(DumpType(DumpFile()), 0x1926u) << "the second crash replaced the dump";
  EXPECT_EQ(Mode(DumpFile()), 0600u);
}

TEST_F(CrashWithTheSdkDeathTest, ARemovedDumpFolderGivesNoDumpAndNoHang) {
  // Wait returning with the signal's status shows that the handler did not get stuck on the
  // missing folder.
  EXPECT_EQ(Crash("remove"), testsupport::KilledBy(SIGSEGV));
  // The handler must not create the folder again either.
  EXPECT_FALSE(std::filesystem::exists(DumpFolder()));
}

}  // namespace
