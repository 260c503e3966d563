// Starting the main program: as the session's user when root, else with
// the launcher's own token, and what each failure logs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Shell/Session.h"
#include "Platform/Win32/PathMap.h"
#include "launcher/LaunchProgram.h"
#include "launcher/LauncherLog.h"
#include "testsupport/FileWait.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;  // guarded by g_linesLock

void Observe(LauncherLevel level, const CStringA& text) {
  if (level != LauncherLevel::Error) return;
  std::lock_guard<std::mutex> guard(g_linesLock);
  g_lines.emplace_back(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

std::vector<std::string> TakeErrors() {
  std::lock_guard<std::mutex> guard(g_linesLock);
  return std::exchange(g_lines, {});
}

class LaunchProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0777), 0);
    std::filesystem::create_directories(m_dir.File("sessions"));
    Platform::SetSessionFolder(m_dir.File("sessions"));
    LauncherDetails::SetLogObserver(&Observe);
    TakeErrors();
  }
  void TearDown() override {
    LauncherDetails::SetLogObserver(nullptr);
    Platform::SetSessionFolder("");
  }
  void AddSession(const std::string& id, const std::string& state, unsigned uid, const std::string& user) {
    testsupport::WriteFile(m_dir.File("sessions/" + id), "UID=" + std::to_string(uid) + "\nUSER=" + user +
                                                            "\nSTATE=" + state + "\nCLASS=user\nSEAT=seat0\n");
  }
  static CString Windows(const std::string& native) { return CString(Platform::FromNativePath(native).c_str()); }

  testsupport::TempDir m_dir{"launch-program"};
  // The log SDK's spool stays this test's own.
  testsupport::ScopedEnv m_data{"XDG_DATA_HOME", m_dir.File("data").c_str()};
  std::string m_record = m_dir.File("record");
  testsupport::ScopedEnv m_recordEnv{"KD_STANDIN_RECORD", m_record.c_str()};
};

TEST_F(LaunchProgramTest, ARootLauncherStartsTheProgramAsTheSessionsUserOnly) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root starts the program as the session's user");
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", "/root/.config");
  testsupport::ScopedEnv temp("TMPDIR", "/root/tmp");
  AddSession("3", "online", 0, "root");
  AddSession("5", "active", 65534, "nobody");
  ASSERT_TRUE(LaunchProgram(Windows(KD_STANDIN_EXE)));
  ASSERT_TRUE(testsupport::WaitForFile(m_record));
  EXPECT_EQ(testsupport::ReadFile(m_record),
            "uid=65534 euid=65534\ngid=65534\ngroups=65534 \nHOME=/nonexistent\nUSER=nobody\n"
            "XDG_RUNTIME_DIR=/run/user/65534\nXDG_CONFIG_HOME=(unset)\nTMPDIR=(unset)\n");
  EXPECT_TRUE(TakeErrors().empty());

  // A failed first attempt ends the start, whatever its code: the other two
  // would run the program as root.
  EXPECT_FALSE(LaunchProgram(Windows(m_dir.File("missing"))));
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Program launch fail with create process (launch process as user): 2"});
  std::filesystem::remove_all(m_dir.File("sessions"));
  std::filesystem::create_directories(m_dir.File("sessions"));
  std::filesystem::remove(m_record);
  EXPECT_FALSE(LaunchProgram(Windows(KD_STANDIN_EXE)));  // no session
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Program launch fail with create process (launch process as user): 2"});
  EXPECT_FALSE(std::filesystem::exists(m_record));
}

// An ordinary user's launcher: the first attempt is not allowed (1314), the
// second starts the program with the launcher's own token and no arguments.
TEST_F(LaunchProgramTest, AnOrdinaryUsersLauncherStartsTheProgramItself) {
  AddSession("5", "active", 65534, "nobody");
  // Forked (nothing of the log SDK runs in this test), so that the child
  // uses this test's folder and leaves it to this process.
  GTEST_FLAG_SET(death_test_style, "fast");
  auto run = [&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    if (!LaunchProgram(Windows(KD_STANDIN_EXE))) std::_Exit(3);
    if (!testsupport::WaitForFile(m_record)) std::_Exit(4);
    if (testsupport::ReadFile(m_record).rfind("uid=" + std::to_string(::getuid()) + " ", 0) != 0) std::_Exit(5);
    if (!TakeErrors().empty()) std::_Exit(6);
    if (LaunchProgram(Windows(m_dir.File("missing")))) std::_Exit(7);
    const auto errors = TakeErrors();
    if (errors.size() != 2 || errors[0] != "Program launch fail with create process (launch): 2" ||
        errors[1].rfind("Program launch fail with shell execute: ", 0) != 0)
      std::_Exit(8);
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
