// KelmoDriveLauncher as a program: its modes end to end, one launcher at a
// time, and the main program started as the session's user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Sync/Event.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/MessageBox.h"
#include "launcher/LauncherLog.h"
#include "launcher/UpdaterApp.h"
#include "testsupport/Child.h"
#include "testsupport/FileWait.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Starts the real launcher executable with a private session folder, runtime folder and home, then
// judges it by its exit code, its error output and a record file written by the program it starts.
// A session file decides which user that program runs as; without one, nothing is started. Two
// launchers given the same runtime folder see each other, which the single-instance tests use. The
// last test instead runs the application object inside the test process to look at its message
// box.
class LauncherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program started as another user writes its record here, so the folder has to be writable
    // for everyone.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0777), 0);
    fs::create_directories(m_dir.File("sessions"));
    fs::create_directories(m_dir.File("runtime"));
    // The XDG rules ask for a runtime folder that only its owner can enter.
    ASSERT_EQ(::chmod(m_dir.File("runtime").c_str(), 0700), 0);
  }
  // Writes the same file each time, so a second call would replace the session, not add one.
  void AddSession(unsigned uid, const std::string& user) {
    testsupport::WriteFile(m_dir.File("sessions/2"), "UID=" + std::to_string(uid) + "\nUSER=" + user +
                                                          "\nSTATE=active\nCLASS=user\nSEAT=seat0\n");
  }
  // The launcher started with these arguments, headless.
  bool Start(testsupport::Child& child, std::vector<std::string> args, std::string readyText = {}) {
    std::vector<std::string> argv = {KD_LAUNCHER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // The empty DISPLAY keeps the launcher headless even when the tests run on a desktop.
    return child.Start({.argv = argv,
                        .env = {"KD_STANDIN_RECORD=" + m_record, "KELMODRIVE_SESSION_DIR=" + m_dir.File("sessions"),
                                "XDG_RUNTIME_DIR=" + m_dir.File("runtime"), "DISPLAY=", "HOME=" + m_dir.Path(),
                                "XDG_DATA_HOME=" + m_dir.File("data")},
                        .readyText = std::move(readyText)});
  }

  testsupport::TempDir m_dir{"launcher-program"};
  // Initialised from m_dir, so it has to stay declared after it.
  std::string m_record = m_dir.File("record");
};

TEST_F(LauncherProgram, APlainStartRunsTheMainProgramAsTheSessionsUser) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the launcher starts the program as another user only as root");
  AddSession(65534, "nobody");
  // No argument and "-autorun" both give no mode, and both must end in the plain start.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-autorun"}}) {
    // A record left from the first pass would satisfy the wait below at once.
    fs::remove(m_record);
    testsupport::Child launcher;
    ASSERT_TRUE(Start(launcher, args)) << launcher.Describe();
    EXPECT_EQ(launcher.Wait(), 0) << launcher.Describe();
    // The launcher does not wait for the program, so the record may appear only after the launcher
    // has ended.
    ASSERT_TRUE(testsupport::WaitForFile(m_record)) << launcher.Describe();
    const std::string record = testsupport::ReadFile(m_record);
    // Both user ids, the group and the group list must be the user's: a leftover root group would
    // show here. HOME comes from the account, not from the value given to the launcher.
    EXPECT_TRUE(record.starts_with("uid=65534 euid=65534\ngid=65534\ngroups=65534 \nHOME=/nonexistent\n")) << record;
    EXPECT_NE(record.find("XDG_RUNTIME_DIR=/run/user/65534\n"), std::string::npos) << record;
    EXPECT_NE(launcher.Errors().find("[update]Processing start KelmoDriveExplorer..."), std::string::npos);
  }

  // Without a session nothing is started.
  fs::remove(m_dir.File("sessions/2"));
  fs::remove(m_record);
  testsupport::Child launcher;
  ASSERT_TRUE(Start(launcher, {}));
  // A failed start still ends with 0; only the log line, with its error code 2, tells of it.
  EXPECT_EQ(launcher.Wait(), 0) << launcher.Describe();
  EXPECT_NE(launcher.Errors().find("Program launch fail with create process (launch process as user): 2"),
            std::string::npos)
      << launcher.Describe();
  EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(LauncherProgram, UninstallLogsTheStartAndDoesNothing) {
  AddSession(65534, "nobody");
  testsupport::Child launcher;
  ASSERT_TRUE(Start(launcher, {"$uninstall"}));
  EXPECT_EQ(launcher.Wait(), 0) << launcher.Describe();
  const std::string log = launcher.Errors();
  EXPECT_NE(log.find("Kelmo Drive Updater start ========================\""), std::string::npos) << log;
  // The closing digit says whether the launcher ran as root, so it follows the test's own user.
  EXPECT_NE(log.find(::geteuid() == 0 ? "Auto updater start with admin - 1" : "Auto updater start with admin - 0"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Processing"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(LauncherProgram, ASecondLauncherEndsAndLeavesTheFirstAlone) {
  testsupport::Child first;
  // Waiting for the install line makes sure the first launcher has passed its single-instance
  // check before the second one starts.
  ASSERT_TRUE(Start(first, {"install"}, "[update]Processing install...")) << first.Describe();
  testsupport::Child second;
  ASSERT_TRUE(Start(second, {"$update"}));
  EXPECT_EQ(second.Wait(), 0) << second.Describe();
  EXPECT_NE(second.Errors().find("Auto updater is already running"), std::string::npos) << second.Describe();
  EXPECT_EQ(second.Errors().find("Processing"), std::string::npos) << second.Describe();
  EXPECT_TRUE(first.Running()) << first.Describe();
  // The first launcher is still in its install mode, so the test ends it itself, and Wait then
  // reports the signal instead of an exit code.
  first.Signal(SIGKILL);
  EXPECT_EQ(first.Wait(), testsupport::KilledBy(SIGKILL));
}

// In this process: the second launcher's box.
TEST_F(LauncherProgram, TheSecondLauncherSaysSo) {
  // Set before the event is made, so that the event and the application look for it in the same
  // private folder.
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", m_dir.File("runtime").c_str());
  testsupport::ScopedEnv data("XDG_DATA_HOME", m_dir.File("data").c_str());
  // Stands for the first launcher: the application finds this name taken.
  HANDLE held = CreateEventW(nullptr, FALSE, TRUE, u"TavvoKelmoDrive_Launcher_Run");
  ASSERT_NE(held, nullptr);
  // Empties the list, so that the single box counted below is the application's.
  Platform::Headless::TakeMessageBoxes();
  LauncherDetails::SetLogObserver([](LauncherLevel, const CStringA&) {});
  CUpdaterApp app;
  EXPECT_FALSE(app.InitInstance());
  LauncherDetails::SetLogObserver(nullptr);
  const auto boxes = Platform::Headless::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"KelmoDrive Launcher is already running.");
  EXPECT_EQ(boxes[0].caption, u"");
  EXPECT_EQ(boxes[0].type, MB_OK);
  // The launcher that gives way must not keep a handle to the other's event.
  EXPECT_EQ(app.m_hInstanceEvent, nullptr);
  CloseHandle(held);
}

}  // namespace
