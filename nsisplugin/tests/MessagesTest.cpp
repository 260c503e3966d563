// The messages to the launcher's installer window, the free-space test,
// the forced end of a program, and the two events.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include "Platform/Sync/Event.h"
#include "Platform/Win32/Handle.h"
#include "testsupport/ScopedEnv.h"
#include "nsisplugin/tests/PluginFixture.h"

namespace {

using namespace nsisplugin_test;
namespace fs = std::filesystem;

// One export with what it should send: the name as the log writes it, the message number as the
// test window prints it, and the wParam sent when the stack is empty.
struct Message {
  const char* exportName;
  const char* messageName;
  int number;
  int wParam;
};
const Message kMessages[] = {
    {"StopProgress", "WM_COMPLETE_PROGRESS", 1026, 0}, {"SetProgress", "WM_SET_PROGRESS", 1027, 0},
    {"ShowError", "WM_SHOW_ERROR", 1028, 4},           {"CloseProgressDlg", "WM_CLOSE_INSTALL_DLG", 1029, 0},
    {"InstallCBFS", "WM_INSTALL_CBFS", 1031, 0},       {"UnInstallCBFS", "WM_UNINSTALL_CBFS", 1032, 0},
};

// The complete log entry with its three line ends, because Count matches entries as a whole.
std::string Sent(const char* name, int wParam, const char* outcome) {
  return std::string("Sent message: ") + name + ", wParam: " + std::to_string(wParam) + ", lParam: 0 to InstallDlg " +
         outcome + "\r\n\r\n\r\n";
}

TEST_F(PluginTest, WithoutTheWindowEachMessageIsTriedEightTimes) {
  for (const Message& m : kMessages) {
    SCOPED_TRACE(m.exportName);
    // The log is shared by the runs of a test, so it is removed to let each export's counts start
    // from zero.
    fs::remove(LogPath());
    const HostRun run = Host({"--fake-clock", "call", m.exportName});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // 500 ms for each of the 8 tries, the last included: 4,000 ms, which pass on the fake clock
    // only.
    EXPECT_EQ(run.waitedMs, 8 * 500);
    // Two entries per try, the warning and the failed send: 8 * 2 = 16.
    EXPECT_EQ(LogEntries().size(), 16u) << LogText();
    EXPECT_EQ(Count("[Warn] InstallDlg not found\r\n\r\n\r\n"), 8);
    EXPECT_EQ(Count(Sent(m.messageName, m.wParam, "failed")), 8) << LogText();
  }
}

TEST_F(PluginTest, TheWindowGetsEachMessageOnce) {
  testsupport::Child window;
  ASSERT_TRUE(window.Start({.argv = {KD_NSIS_TEST_WINDOW}, .env = Environment(), .readyText = "ready\n"}))
      << window.Describe();
  // Hexadecimal and negative texts: "0x1f" must arrive as 31 and "-5" with its sign.
  std::vector<std::string> steps = {"push", "0x1f", "call", "SetProgress", "push", "-5", "call", "SetProgress"};
  for (const Message& m : kMessages) steps.insert(steps.end(), {"call", m.exportName});
  const HostRun run = Host(steps);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // 31 and -5, then every export once (SetProgress from an empty stack: 0).
  std::string expected = "ready\n1027 31\n1027 -5\n";
  for (const Message& m : kMessages) expected += std::to_string(m.number) + " " + std::to_string(m.wParam) + "\n";
  // The window prints in a process of its own and may lag behind the host's end, so wait for the
  // full length before comparing the text.
  EXPECT_TRUE(window.WaitForOutput([&](const std::string& out, const std::string&) { return out.size() >= expected.size(); }))
      << window.Describe();
  EXPECT_EQ(window.Output(), expected);
  EXPECT_EQ(Count(Sent("WM_SET_PROGRESS", 31, "success")), 1) << LogText();
  EXPECT_EQ(Count("[Warn] InstallDlg not found\r\n\r\n\r\n"), 0);
  window.Signal(SIGKILL);
  window.Wait();
}

TEST_F(PluginTest, TheFreeSpaceBoundary) {
  const std::string path = "C:\\Program Files\\Kelmo";
  // 204,800 KB is 200 * 1,024 KB, or 200 MB, and is the smallest amount that passes: the path
  // comes back on the stack and no time is spent waiting.
  HostRun run = Host({"--fake-clock", "--free-kb", "204800", "push", path, "call", "CheckAvailableCapacity"});
  EXPECT_EQ(run.stack, std::vector<std::string>{path}) << run.output;
  EXPECT_EQ(run.waitedMs, 0);
  EXPECT_EQ(Count(path + " available space:204800KB\r\n\r\n\r\n"), 1) << LogText();

  fs::remove(LogPath());
  // One KB less is too little: an empty text comes back instead of the path, after 2,000 + 12 *
  // 500 = 8,000 ms of fake time.
  run = Host({"--fake-clock", "--free-kb", "204799", "push", path, "call", "CheckAvailableCapacity"});
  EXPECT_EQ(run.stack, std::vector<std::string>{""}) << run.output;
  EXPECT_EQ(run.waitedMs, 2000 + 12 * 500);
  EXPECT_EQ(Count(Sent("WM_SHOW_ERROR", 1, "failed")), 12) << LogText();
  // The 12 tries write a warning and a failed send each, 24 entries, beside two others.
  EXPECT_EQ(LogEntries().size(), 2u + 24u);

  fs::remove(LogPath());
  // A failed query counts as enough space: the path comes back, and nothing is logged after the
  // first entry.
  run = Host({"--fake-clock", "--free-fails", "push", path, "call", "CheckAvailableCapacity"});
  EXPECT_EQ(run.stack, std::vector<std::string>{path}) << run.output;
  EXPECT_EQ(LogEntries(), std::vector<std::string>{"check space:" + path + "\r\n\r\n\r\n"});

  // Enough space on a real volume.
  fs::remove(LogPath());
  run = Host({"push", m_dir.Path(), "call", "CheckAvailableCapacity"});
  // Only the number of entries is checked, as the free space of the machine running the test is
  // not known.
  EXPECT_EQ(run.stack.size(), 1u) << run.output;
}

TEST_F(PluginTest, OneInstallerAtATime) {
  testsupport::Child first;
  // Waiting for "held" makes sure that the first process owns the event before the second one
  // asks. It asks twice itself, to show that its own second call is refused too.
  ASSERT_TRUE(Start(first, {"call", "RegisterInstallerEvent", "call", "RegisterInstallerEvent", "hold"}, "held\n"))
      << first.Describe();
  const HostRun second = Host({"call", "RegisterInstallerEvent", "call", "ReleaseInstallerEvent"});
  EXPECT_EQ(second.stack, std::vector<std::string>{"0"}) << second.output;
  // The end of its input releases the first host from "hold", so that it can print its stack.
  first.CloseInput();
  EXPECT_EQ(first.Wait(), 0) << first.Describe();
  HostRun held;
  Collect(first, held);
  // Top first: "0" from the refused second call lies above "1" from the first.
  EXPECT_EQ(held.stack, (std::vector<std::string>{"0", "1"})) << held.output;
  // One from the first process's second call, one from the second process.
  EXPECT_EQ(Count("Another Installer instance is already running\r\n\r\n\r\n"), 2) << LogText();
  int created = 0, closed = 0;
  for (const auto& e : LogEntries()) {
    // The handle's value changes from run to run, so only the start of the entry is compared.
    created += e.rfind("Create Installer event: 0x", 0) == 0;
    closed += e.rfind("Close Installer event: ", 0) == 0;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(closed, 0) << "a release without a handle writes nothing";
}

TEST_F(PluginTest, WhetherTheMainProgramRuns) {
  // The same runtime folder as Host gives its child, so that both processes look for named events
  // in one place.
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", m_dir.File("runtime").c_str());
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TAVVOKELMO_Drive_MAIN");
  ASSERT_NE(event, nullptr);
  // The event is never signalled; that it exists under this name is enough for "1".
  EXPECT_EQ(Host({"call", "IsKelmoDriveRunning"}).stack, std::vector<std::string>{"1"});
  CloseHandle(event);
  EXPECT_EQ(Host({"call", "IsKelmoDriveRunning"}).stack, std::vector<std::string>{"0"});
  EXPECT_EQ(Count("Tavvo Kelmo Drive is running\r\n\r\n\r\n"), 1) << LogText();
  // Error 2 is ERROR_FILE_NOT_FOUND: closing the only handle has removed the name.
  EXPECT_EQ(Count("Tavvo Kelmo Drive is not running, last error: 2\r\n\r\n\r\n"), 1) << LogText();
}

TEST_F(PluginTest, AForcedEndTakesTheFirstProgramOfThatExactNameAndItsChildren) {
  fs::create_directories(m_dir.File("bin"));
  // Copies of the shell whose names differ in case only, so that a match ignoring case would show.
  for (const char* name : {"A.exe", "a.exe"}) fs::copy_file("/bin/sh", m_dir.File(std::string("bin/") + name));
  // Each runs a child of its own and tells its number.
  auto start = [&](testsupport::Child& child, const char* name) {
    // The shell prints the process number of its background child and then waits, so both stay
    // alive until something ends them.
    return child.Start({.argv = {m_dir.File(std::string("bin/") + name), "-c", "sleep 600 & echo $!; wait"}});
  };
  testsupport::Child first, second, lower;
  ASSERT_TRUE(start(first, "A.exe"));
  // Reading this line before the next start also makes sure that this A.exe is the older one.
  const std::optional<std::string> grandchild = first.NextLine();
  ASSERT_TRUE(grandchild) << first.Describe();
  ASSERT_TRUE(start(second, "A.exe"));
  ASSERT_TRUE(start(lower, "a.exe"));
  const std::optional<std::string> others[] = {second.NextLine(), lower.NextLine()};
  ASSERT_TRUE(others[0] && others[1]);
  // The grandchild is not this process's child and cannot be waited for. A descriptor opened while
  // it lives keeps meaning that process, even if its number is used again.
  const int grandchildFd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(*grandchild), 0));
  ASSERT_GE(grandchildFd, 0);

  const HostRun run = Host({"push", "A.exe", "call", "ForceKillProcess"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(run.stack.empty());
  // Ended: killed, or gone by itself once its child was (leaves go first).
  EXPECT_NE(first.Wait(), testsupport::kStillRunning) << first.Describe();
  // The descriptor becomes readable when the process ends; poll allows 20 seconds for that.
  pollfd ended{grandchildFd, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 20000), 1) << "the child of the first A.exe still runs";
  ::close(grandchildFd);
  EXPECT_TRUE(second.Running());
  EXPECT_TRUE(lower.Running());
  // Killing a shell does not end its sleeping child, so the children are killed by number first.
  for (const auto& pid : others) ::kill(std::stoi(*pid), SIGKILL);
  for (testsupport::Child* child : {&second, &lower}) {
    child->Signal(SIGKILL);
    child->Wait();
  }
}

}  // namespace
