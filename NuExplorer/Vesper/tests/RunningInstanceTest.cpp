// The running instance: its log levels from Application.ini, the end of the
// session on SIGTERM, and the restart through the launcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Vesper/tests/ProgramRun.h"
#include "Platform/Sync/Event.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "testsupport/ArgumentProbe.h"
#include "testsupport/VirtualDisplay.h"

namespace {

using namespace std::chrono_literals;

constexpr char kReady[] = "Main window is ready";

// Starts the running instance with the legacy log on the debugger output
// (which passes every record, whatever OrbLog's level) and waits until its
// main window is up.
bool StartRunning(const ProgramRun& run, testsupport::Child& program, const std::string& ini,
                  const std::string& programPath = KD_EXPLORER_PATH, std::vector<std::string> arguments = {},
                  const std::string& display = "") {
  run.WriteApplicationIni("[LOG]\nVIEW=Y\n" + ini);
  testsupport::WriteFile(run.AppDataFolder() + "/EnableLogTag.txt", "OrbLog\r\nUI\r\nNOTIFY\r\n");
  if (!program.Start(run.Launch(std::move(arguments), programPath, display))) return false;
  return program.WaitForOutput(kReady, 30s);
}

// Starts the running instance, ends its session with SIGTERM and answers
// its standard error; a failure to come up or to end with 0 fails the test.
std::string RunOneSession(const ProgramRun& run, const std::string& ini, std::vector<std::string> arguments = {}) {
  testsupport::Child program;
  if (!StartRunning(run, program, ini, KD_EXPLORER_PATH, std::move(arguments))) {
    ADD_FAILURE() << "the program did not come up: " << program.Describe();
    return {};
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << program.Describe();
  const std::string all = program.Describe();
  return all.substr(all.find("--- standard error ---"));
}

TEST(RunningInstanceTest, LogLevelsAndTheEndOfTheSession) {
  struct Case {
    const char* ini;
    bool infoShown;
    bool warnShown;
  };
  const Case cases[] = {
      {"[ORBLOG]\nLEVEL=INFO\n", true, true},
      {"[ORBLOG]\nLEVEL=warn\n", false, true},
      {"[ORBLOG]\nLEVEL=ERROR\n", false, true},
      {"[ORBLOG]\nLEVEL=ERR\n", false, false},
      {"[ORBLOG]\nLEVEL=OFF\n[SERVER]\nMODE=STAGE\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    ProgramRun run;
    const std::string output = RunOneSession(run, c.ini);
    EXPECT_EQ(output.find("[UI][INFO]Main window is ready") != std::string::npos, c.infoShown) << output;
    EXPECT_EQ(output.find("[Logout][WARN]Quit app because ENDSESSION_LOGOFF") != std::string::npos, c.warnShown)
        << output;
    // Through the legacy log whatever the level.
    EXPECT_NE(output.find("[Logout]Quit app because ENDSESSION_LOGOFF"), std::string::npos) << output;
    EXPECT_NE(output.find("is shutting down."), std::string::npos) << output;
    EXPECT_NE(output.find("Stop handle mqtt message"), std::string::npos) << output;
  }
}

// What the log-collection sink kept in the log SDK's spool.
std::string SpoolText(const ProgramRun& run) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(run.AppDataFolder() + "/tessel", error)) {
    text += testsupport::ReadFile(entry.path().string());
  }
  return text;
}

TEST(RunningInstanceTest, TheCollectorSinkKeepsItsOwnLevel) {
  struct Case {
    const char* ini;
    bool startedKept;  // INFO
    bool quitKept;     // WARN
  };
  const Case cases[] = {
      {"[ORBLOG]\nLEVEL=ERR\n[TESSEL]\nLEVEL=INFO\n", true, true},
      {"[TESSEL]\nLEVEL=warn\n", false, true},
      {"[SERVER]\nMODE=STAGE\n[TESSEL]\nLEVEL=ERR\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    ProgramRun run;
    RunOneSession(run, c.ini);
    const std::string spool = SpoolText(run);
    EXPECT_EQ(spool.find("is started.") != std::string::npos, c.startedKept) << spool;
    EXPECT_EQ(spool.find("\"message\":\"Quit app because ENDSESSION_LOGOFF\"") != std::string::npos, c.quitKept)
        << spool;
  }
}

TEST(RunningInstanceTest, TheLoggedCommandLineHidesTheSignInKey) {
  ProgramRun run;
  const std::string output = RunOneSession(run, "", {"--uri-scheme", "kelmodrive://login?key=S3cr3tKey&state=st4te"});
  EXPECT_NE(output.find("m_lpCmdLine=--uri-scheme kelmodrive://login?key=***&state=***"), std::string::npos) << output;
  EXPECT_NE(output.find("argc=3"), std::string::npos) << output;
  EXPECT_EQ(output.find("S3cr3tKey"), std::string::npos) << output;
  EXPECT_EQ(output.find("st4te"), std::string::npos) << output;
}

TEST(RunningInstanceTest, TheMainWindowIsNeverMappedOnX) {
  testsupport::VirtualDisplay display;
  ASSERT_TRUE(display.started()) << display.Describe();
  ProgramRun run;
  testsupport::Child program;
  ASSERT_TRUE(StartRunning(run, program, "", KD_EXPLORER_PATH, {}, display.Name())) << program.Describe();
  // Whatever X window the main window has (if any) is not viewable.
  testsupport::Child query;
  ASSERT_TRUE(query.Start({.argv = {"xwininfo", "-display", display.Name(), "-name", "Tavvo Kelmo Drive MAIN"}}))
      << query.Describe();
  query.Wait(30s);
  EXPECT_EQ(query.Describe().find("IsViewable"), std::string::npos) << query.Describe();
  EXPECT_TRUE(program.Running());
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0) << program.Describe();
}

TEST(RunningInstanceTest, RestartStartsTheLauncherOnceTheInstanceLetGo) {
  ProgramRun run;
  const std::string folder = run.Folder("home") + "/program";
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/KelmoDriveExplorer";
  std::filesystem::copy_file(KD_EXPLORER_PATH, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  testsupport::ArgumentProbe launcher(folder, "KelmoDriveLauncher");

  testsupport::Child explorer;
  ASSERT_TRUE(StartRunning(run, explorer, "", program)) << explorer.Describe();
  HWND window = FindWindowW(nullptr, u"Tavvo Kelmo Drive MAIN");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PostMessageW(window, WM_NCM_RESTART_APP, 0, 0));

  const auto arguments = launcher.NextStart(30s);
  ASSERT_TRUE(arguments.has_value()) << explorer.Describe();
  EXPECT_TRUE(arguments->empty());
  // The instance the launcher starts must not find this one running.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"TAVVOKELMO_Drive_MAIN"), nullptr);
  EXPECT_EQ(explorer.Wait(30s), 0) << explorer.Describe();
  EXPECT_NE(explorer.Describe().find("Quit app because restart app"), std::string::npos) << explorer.Describe();
  // The sign-in still pending at the quit took its push manager's worker with it.
  EXPECT_NE(explorer.Describe().find("Stop handle mqtt message"), std::string::npos) << explorer.Describe();
}

}  // namespace
