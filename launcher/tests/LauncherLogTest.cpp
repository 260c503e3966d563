// The launcher's daily file, its clean-up of old logs, the installer log's
// forwarding and the log SDK's set-up, and what a root launcher does in the
// user's folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/Registry/Registry.h"
#include "Platform/Shell/Session.h"
#include "Platform/Tessel/Tessel.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "launcher/LauncherLog.h"
#include "testserver/harness/SuiteServer.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tstest::json;

// Exercises the daily log file, the removal of old logs and the forwarding of the installer's log,
// each in temporary folders. Fixed dates from Day give known file names, while SetAge moves real
// file times back because the clean-up goes by age against the current time. The collector test
// sets its host in a temporary registry before it initialises the SDK, then reads back from the
// test server what arrived. The last test runs as root with another user's session and checks
// under whose rights files are made and removed.
std::tm Day(int year, int month, int day, int hour = 9, int minute = 5, int second = 3) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 2026-07-10 is held as 126, 6 and 10. The
  // weekday and day of the year stay 0 and must not be relied on.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

CString Win(const std::string& native) { return CString(Platform::FromNativePath(native).c_str()); }

// The file's lines decoded from code page 949.
std::u16string Korean(const std::string& bytes) {
  return Platform::AnsiToUtf16(bytes, 949);
}

// Sets access and modification time to whole days before now. ASSERT_EQ needs a void function and
// leaves only this one, so the calling test goes on after a failure.
void SetAge(const std::string& path, int days) {
  const std::time_t when = std::time(nullptr) - days * 86400;
  // The no-follow flag below gives the times to a link itself, not to its target.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(UpdaterLogFile, NameLinesAndAppending) {
  const std::tm day = Day(2026, 7, 10);
  EXPECT_EQ(UpdaterLogFileName(day), CString(u"Updater_20260710.log"));
  // FormatLine keeps the newline that ends the text and adds none of its own.
  EXPECT_EQ(UpdaterLog::FormatLine(u"[update] user exit\n", &day), CString(u"[2026-07-10 09:05:03] [update] user exit\n"));

  testsupport::TempDir dir("updater-log");
  testsupport::WriteFile(dir.File("Updater_20260710.log"), "earlier\n");
  {
    // The inner block closes the log before the file is read back.
    UpdaterLog log(Win(dir.Path()), day);
    EXPECT_EQ(log.Path(), Win(dir.File("Updater_20260710.log")));
    log.Write(CString(u"[update] user exit\n"));
    log.Write(CString(u"a 中文😀 b"));
    log.Write(CStringA("next"));
  }
  const std::string bytes = testsupport::ReadFile(dir.File("Updater_20260710.log"));
  ASSERT_EQ(bytes.substr(0, 8), "earlier\n") << "an existing file is appended to";
  // Skips the 8 bytes of "earlier\n", so that only what this log wrote is decoded.
  const std::u16string text = Korean(bytes.substr(8));
  // Each line: "[time] text" and a newline; a text that ends with one leaves an empty line.
  std::vector<std::u16string> lines;
  // Relies on the last line ending in a newline, as each Write adds one; the next line starts one
  // unit after it.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find(u'\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Three writes make four lines: the first text brings its own newline and so leaves an empty
  // line behind it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(u"] [update] user exit")) << Platform::Utf16ToUtf8(lines[0]);
  // "[2026-07-10 09:05:03] " has 22 units and "[update] user exit" 18. The time itself is not
  // compared, only its width.
  EXPECT_EQ(lines[0].size(), 22 + 18u);
  EXPECT_EQ(lines[1], u"");
  // The emoji is two UTF-16 units but becomes a single ?, while the Chinese characters exist in
  // the code page and survive.
  EXPECT_TRUE(lines[2].ends_with(u"] a 中文? b")) << "a character code page 949 lacks is a ?";
  EXPECT_TRUE(lines[3].ends_with(u"] next")) << "later lines are kept";
}

TEST(UpdaterLogFile, OldAutoUpdaterFilesGo) {
  testsupport::TempDir dir("updater-log");
  struct Entry {
    const char* name;
    int days;
    bool folder;
    bool kept;
  };
  // A file goes when its name starts with "AutoUpdater_", in exactly this case, and it is 8 days
  // old; at 6 days it stays. The bare prefix is enough, but a folder or a name without the
  // underscore is kept at any age listed here.
  const Entry entries[] = {
      {"AutoUpdater_2026-07-01.log", 8, false, false}, {"AutoUpdater_2026-07-03.log", 6, false, true},
      {"Updater_20260601.log", 40, false, true},      {"AutoUpdater_old", 30, true, true},
      {"AutoUpdater_", 8, false, false},              {"AutoUpdater", 30, false, true},
      {"autoupdater_x.log", 30, false, true},
  };
  for (const Entry& e : entries) {
    if (e.folder)
      fs::create_directories(dir.File(e.name));
    else
      testsupport::WriteFile(dir.File(e.name), "x");
    // Must follow the creation, which would set the time to now again.
    SetAge(dir.File(e.name), e.days);
  }
  ClearOldLogs(Win(dir.Path()), std::time(nullptr), nullptr);
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(dir.File(e.name)), e.kept) << e.name;

  // A folder that cannot be walked: one line in the file.
  testsupport::TempDir other("updater-log");
  {
    UpdaterLog log(Win(other.Path()), Day(2026, 7, 10));
    ClearOldLogs(Win(dir.File("missing")), std::time(nullptr), &log);
  }
  EXPECT_NE(testsupport::ReadFile(other.File("Updater_20260710.log")).find("] Clear old logs fail: "), std::string::npos);
}

// Points the launcher's collector host at the test server through a registry kept in a temporary
// folder. The setting has to be there before the collector is initialised, and batches left on the
// server are deleted so that record positions start at 0.
class LauncherCollector : public tstest::SuiteServer<> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the launcher's settings live in the machine registry (root)");
    Platform::SetRegistryMachineRoot(m_dir.File("machine"));
    const std::u16string host = Platform::Utf8ToUtf16("logs.kelmo.localhost:" + std::to_string(s_server->ApiPort()));
    // The size of a REG_SZ value is in bytes and includes the closing null: a host of 26
    // characters takes (26 + 1) * 2 = 54.
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Tavvo Cloud\\Launcher", u"LogCollectorHost", REG_SZ,
                    host.c_str(), static_cast<DWORD>((host.size() + 1) * sizeof(char16_t)));
    s_server->Control("DELETE", "/control/logs/batches");
  }
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }
  testsupport::TempDir m_dir{"launcher-collector"};
};

TEST_F(LauncherCollector, TheSdkIsSetUpOnceAndTheInstallLogForwarded) {
  EXPECT_EQ(LauncherLogProjectKey(), CStringA("3f9b7d2e0c85a1f46e2b9c07d4f8a153"));
  // Called twice on purpose: the second call must change nothing.
  InitLauncherLogCollector();
  InitLauncherLogCollector();
  testsupport::TempDir logs("launcher-logs");
  const std::tm day = Day(2026, 7, 10);
  UpdaterLog log(Win(logs.Path()), day);

  // No installer log that day.
  UploadInstallLog(Win(logs.Path()), day, log);
  // The installer's UTF-8 log.
  fs::create_directories(logs.File("install"));
  // The installer's file has dashes in its date, unlike the launcher's own Updater_20260710.log
  // for the same day.
  testsupport::WriteFile(logs.File("install/Install_2026-07-10.log"), "설치 단계 1\n");
  ::chmod(logs.File("install/Install_2026-07-10.log").c_str(), 0444);
  UploadInstallLog(Win(logs.Path()), day, log);
  LauncherLog(LauncherLevel::Warning, "[update] a warning");
  // Records are sent in the background, so they are flushed before the server is asked for them.
  ASSERT_TRUE(tessel::AppLogger::flush(20));

  const json got = s_server->Control("GET", "/control/logs/batches?atLeastRecords=3");
  ASSERT_FALSE(got["batches"].empty());
  EXPECT_EQ(got["batches"][0]["version"], "0.0.0.0") << "the test program has no version note";
  EXPECT_EQ(got["batches"][0]["projectKey"], "3f9b7d2e0c85a1f46e2b9c07d4f8a153");
  // The three records may arrive in one batch or several; joining them first lets the checks below
  // go by position, in the order of the calls.
  json records = json::array();
  for (const json& batch : got["batches"])
    for (const json& r : batch["records"]) records.push_back(r);
  ASSERT_GE(records.size(), 3u) << records.dump();
  // Converted the same way as the launcher's narrow log text, so that the two paths can be
  // compared.
  const std::string missing = CStringA(Win(logs.File("install/Install_2026-07-10.log"))).GetString();
  EXPECT_EQ(records[0]["level"], "ERROR");
  EXPECT_EQ(records[0]["message"], "file can't open:" + missing + "\n");
  EXPECT_EQ(records[1]["level"], "INFO");
  EXPECT_EQ(records[1]["message"], "설치 단계 1\n");
  EXPECT_EQ(records[2]["level"], "WARN");
  EXPECT_EQ(records[0]["attributes"]["SubProject"], "KelmoDrive_Updater");
  EXPECT_TRUE(records[0]["attributes"].contains("HostName"));
  EXPECT_EQ(records[0]["userId"].get<std::string>().size(), 32u) << "the device id";
  // Forwarded lines go to both places, the collector and the launcher's daily file.
  const std::u16string file = Korean(testsupport::ReadFile(logs.File("Updater_20260710.log")));
  EXPECT_NE(file.find(u"] file can't open:"), std::u16string::npos);
  EXPECT_NE(file.find(u"] 설치 단계 1\n"), std::u16string::npos);
  EXPECT_NE(testsupport::ReadFile(logs.File("install/Install_2026-07-10.log")), "") << "read, not truncated";
  tessel::AppLogger::finish();
}

TEST(UpdaterLogAsRoot, TheUsersFilesStayTheUsersAndALinkIsNotFollowed) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("acting for another user needs root");
  testsupport::TempDir dir("launcher-root");
  fs::create_directories(dir.File("sessions"));
  // This session tells a root launcher which user to act for.
  testsupport::WriteFile(dir.File("sessions/4"), "UID=" + std::to_string(testsupport::kOtherUser) +
                                                     "\nUSER=nobody\nACTIVE=1\nSTATE=active\nCLASS=user\nSEAT=seat0\n");
  Platform::SetSessionFolder(dir.File("sessions"));
  fs::create_directories(dir.File("Logs"));
  // The user owns only Logs; the folder above stays root's and is opened to 0755 so that the user
  // can pass through it.
  ASSERT_EQ(::chown(dir.File("Logs").c_str(), testsupport::kOtherUser, testsupport::kOtherUser), 0);
  ::chmod(dir.Path().c_str(), 0755);
  // The file itself is root's. Removing it depends on write access to its folder, which the user
  // has.
  testsupport::WriteFile(dir.File("Logs/AutoUpdater_1.log"), "x");
  SetAge(dir.File("Logs/AutoUpdater_1.log"), 9);
  {
    // ClearOldLogs is not called here: using the log is enough to clear old files out.
    UpdaterLog log(Win(dir.File("Logs")), Day(2026, 7, 10));
    log.Write(CString(u"line"));
  }
  struct stat st{};
  ASSERT_EQ(::stat(dir.File("Logs/Updater_20260710.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testsupport::kOtherUser) << "made as the user";
  EXPECT_FALSE(fs::exists(dir.File("Logs/AutoUpdater_1.log"))) << "the user's old log goes";

  // A link planted in the file's place is refused, and its target untouched.
  testsupport::WriteFile(dir.File("target"), "root's own");
  // The link bears the name of the next day's file, so the log below meets it instead of the
  // regular file made above.
  fs::create_symlink(dir.File("target"), dir.File("Logs/Updater_20260711.log"));
  {
    UpdaterLog log(Win(dir.File("Logs")), Day(2026, 7, 11));
    // With the link refused there is no file to write to, and Write must still return normally.
    log.Write(CString(u"line"));
  }
  Platform::SetSessionFolder("");
  EXPECT_EQ(testsupport::ReadFile(dir.File("target")), "root's own");
}

}  // namespace
