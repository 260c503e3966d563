// The installer progress window run modally on the headless back end (and on
// a virtual X display for its screenshots), driven by the messages of the
// installer plug-in: posted in-process, or from a second process that finds
// the window by its class and title.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/InstallDlg.h"
#include "launcher/InstallerMessages.h"
#include "launcher/LauncherEnvironment.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Shell/Display.h"
#include "Platform/Shell/Session.h"
#include "Platform/Sync/Event.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window/Window.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "testsupport/Child.h"
#include "testsupport/FileWait.h"
#include "testsupport/Flag.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Second processes: this program started again with one of these set.
//  KD_INSTALL_DLG_POSTER: finds the window as the installer plug-in does,
//    posts 1027/42, 1028/4 and 1029, and prints what it did.
//  KD_INSTALL_DLG_HOLDER: holds the main program's named event, prints
//    "event held", and lets it go when a byte arrives on its input.
[[maybe_unused]] const int g_helpers = [] {
  // This initialiser runs before main, so a helper process does its one job and ends with _Exit
  // before any test could start in it.
  if (std::getenv("KD_INSTALL_DLG_POSTER")) {
    HWND window = FindWindowW(u"#32770", u"Tavvo Kelmo Drive Launcher");
    if (!window) {
      std::printf("not found\n");
      std::_Exit(3);
    }
    // The order matters to the test that starts this helper: it expects the bar at 42 and error
    // code 4 by the time the close message is handled. The first post that fails stops the rest
    // and gives exit code 4.
    const bool posted = PostMessageW(window, WM_SET_PROGRESS, 42, 0) && PostMessageW(window, WM_SHOW_ERROR, 4, 0) &&
                        PostMessageW(window, WM_CLOSE_INSTALL_DLG, 0, 0);
    std::printf(posted ? "posted\n" : "post failed\n");
    // _Exit does not flush the standard streams, so without this the line would stay in the buffer
    // and the parent would read nothing from its pipe.
    std::fflush(stdout);
    std::_Exit(posted ? 0 : 4);
  }
  if (std::getenv("KD_INSTALL_DLG_HOLDER")) {
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, u"TAVVOKELMO_Drive_MAIN");
    std::printf(event ? "event held\n" : "event failed\n");
    // The parent waits for this line before it opens its window, so it has to leave the buffer
    // now, while this process goes on to block in read.
    std::fflush(stdout);
    char go;
    // At end of input read returns 0, so a holder whose parent has gone ends with 12 instead of
    // waiting for ever with the event held.
    if (read(0, &go, 1) != 1) std::_Exit(12);
    if (event) CloseHandle(event);
    std::_Exit(event ? 0 : 10);
  }
  return 0;
}();

// Taken from the WM_APP range so that it cannot meet the installer's own numbers, which lie just
// above WM_USER (1027 to 1030 here).
constexpr UINT kStep = WM_APP + 40;

// The window with its outside effects recorded and test steps run in turn
// on its thread, each posted behind the messages posted before it.
class TestInstallDlg : public CInstallDlg {
 public:
  using CInstallDlg::CInstallDlg;
  using Step = std::function<void(TestInstallDlg&)>;

  // Queues a step behind what was posted so far.
  void Then(Step step) {
    // One kStep message is posted for one stored step, so the message that arrives first finds its
    // own step at the front. The list has no lock: call this on the window's thread, as onInit,
    // onShown and the steps themselves do.
    m_steps.push_back(std::move(step));
    PostMessage(kStep);
  }
  void Post(UINT message, WPARAM wParam = 0) { PostMessage(message, wParam); }

  BOOL OnInitDialog() override {
    // The base call comes first because it sets up the controls that onInit then reads.
    const BOOL result = CInstallDlg::OnInitDialog();
    ready.Raise();
    if (onInit) onInit(*this);
    return result;
  }

  // Runs inside OnInitDialog, before the modal loop. Messages it posts therefore wait in the queue
  // and are handled in order once the loop runs, while values it reads directly are those of the
  // untouched window.
  Step onInit;
  // Once, when the window first shows (posted).
  Step onShown;
  std::vector<std::string> lines;  // "I " or "E " and the text
  int logsSent = 0;
  // The bar's position when the log was last sent, or -1 if it never was. It is copied at that
  // moment because the control is gone once DoModal has returned.
  int progressAtLastSend = -1;
  testsupport::Flag ready;

  CString MessageText() const {
    CString text;
    m_stcMessage.GetWindowText(text);
    return text;
  }
  // Reads the button's own style bit. IsWindowVisible would also ask whether the dialog itself is
  // visible, which it need not be yet when onInit calls this.
  bool CloseShown() const { return (m_btnClose.GetStyle() & WS_VISIBLE) != 0; }

 protected:
  // The base is not called, so a test sends no log; it counts the request and notes the bar's
  // position instead.
  void SendInstallLog() override {
    ++logsSent;
    progressAtLastSend = m_progress.GetPos();
  }
  void Log(LauncherLevel level, const CStringA& text) override {
    lines.push_back(std::string(level == LauncherLevel::Error ? "E " : "I ") + text.GetString());
  }
  void OnShowWindow(BOOL show, UINT status) {
    CInstallDlg::OnShowWindow(show, status);
    // std::exchange empties onShown before the step is queued, so a later show message finds
    // nothing to run. Queuing it lets the handling of the show message finish first.
    if (show && onShown) Then(std::exchange(onShown, nullptr));
  }
  LRESULT OnStep(WPARAM, LPARAM) {
    // The step is moved out and erased before it runs because it may call Then itself. That call
    // can make the vector reallocate, and a step still running from inside the vector would be
    // destroyed under itself.
    Step step = std::move(m_steps.front());
    m_steps.erase(m_steps.begin());
    step(*this);
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  std::vector<Step> m_steps;
};
// Naming CInstallDlg as the base map passes on the messages not listed here, so the installer's
// messages still reach the real window's handlers.
BEGIN_MESSAGE_MAP(TestInstallDlg, CInstallDlg)
ON_WM_SHOWWINDOW()
ON_MESSAGE(kStep, OnStep)
END_MESSAGE_MAP()

constexpr const char* kTexts = R"({
  "Sheet1": [
    {"Key": "TK_IDS_APP_NAME", "English": "Kelmo Drive"},
    {"Key": "hybrid_install_install", "English": "Installing Kelmo Drive..."},
    {"Key": "IDS_UPDATER_MINOR_LOADING", "English": "Updating Kelmo Drive..."},
    {"Key": "alert_select_fld_commonerror", "English": "Something went wrong. Please try again."}
  ]
})";

// TestDpi takes no arguments, so a test hands it the value to report through this global and sets
// it before the window is made.
UINT g_dpi = 96;
std::optional<UINT> TestDpi() { return g_dpi; }

// Each test has runtime and session folders of its own, so that its named
// events and windows are seen by its own helpers only, and the texts above.
class InstallDlgTest : public ::testing::Test {
 protected:
  // Other users must be able to pass through the folder: one test keeps another user's runtime
  // folder below it, and a process of that user has to reach it.
  void SetUp() override {
    ::chmod(m_dir.Path().c_str(), 0755);
    m_runtime.emplace("XDG_RUNTIME_DIR", RuntimeFolder().c_str());
    fs::create_directories(m_dir.File("sessions"));
    Platform::SetSessionFolder(m_dir.File("sessions"));
    std::ofstream(m_dir.File("strings_localized.json")) << kTexts;
    LauncherDetails::SetTextsFolder(CString(Platform::FromNativePath(m_dir.Path()).c_str()));
  }
  // These settings belong to the process and not to the fixture, so they would otherwise carry
  // over into the next test. The DPI source is reset here too, which covers a test that ends early
  // on a failed assertion.
  void TearDown() override {
    LauncherDetails::SetTextsFolder(CString());
    Platform::SetSessionFolder("");
    Platform::SetSystemDpiSource(nullptr);
  }

  // One for the process: the window layer keeps the folder it first used.
  static const std::string& RuntimeFolder() {
    // The folder lives until the process ends. Mode 0700 is what the XDG rules ask of a runtime
    // folder: access for its owner alone.
    static testsupport::TempDir folder("launcher-installdlg-run");
    ::chmod(folder.Path().c_str(), 0700);
    return folder.Path();
  }

  testsupport::TempDir m_dir{"launcher-installdlg"};
  std::optional<testsupport::ScopedEnv> m_runtime;
};

// Must stay equal to the alert_select_fld_commonerror text in kTexts, which is what the window
// shows for codes 1, 4, 5, 6 and 7.
const CString kCommonError = u"Something went wrong. Please try again.";

TEST_F(InstallDlgTest, ProgressIsClampedAndUnhandledNumbersChangeNothing) {
  TestInstallDlg dialog(INSTALL_DLG_TYPE_UPDATE);
  std::vector<int> positions;
  auto record = [&](TestInstallDlg& d) { positions.push_back(d.m_progress.GetPos()); };
  dialog.onInit = [&](TestInstallDlg& d) {
    record(d);
    // 150 is held at 100 and -5 at 0. 0x100000037 loses its bit 32 and leaves 0x37, which is 55,
    // so it must not be held at 100.
    for (WPARAM percent : {WPARAM(42), WPARAM(150), static_cast<WPARAM>(-5), WPARAM(0x100000037)}) {
      d.Post(WM_SET_PROGRESS, percent);
      d.Then(record);
    }
    // The last position recorded has to be this 30: neither the completion message nor 1030 may
    // move the bar, not even to 100.
    d.Post(WM_SET_PROGRESS, 30);
    d.Post(WM_COMPLETE_PROGRESS);
    d.Post(WM_USER + 6);  // 1030: not used
    d.Then([&](TestInstallDlg& d) {
      record(d);
      EXPECT_EQ(d.m_nErrorCode, 0);
      EXPECT_FALSE(d.CloseShown());
      EXPECT_EQ(d.MessageText(), CString(u"Updating Kelmo Drive..."));
      d.Post(WM_CLOSE_INSTALL_DLG);
    });
  };
  EXPECT_EQ(dialog.DoModal(), CInstallDlg::kClosed);
  // The low 32 bits of wParam are the position.
  EXPECT_EQ(positions, (std::vector<int>{0, 42, 100, 0, 55, 30}));
  EXPECT_TRUE(dialog.lines.empty());
}

TEST_F(InstallDlgTest, ErrorsShowTheirTextInRedWithTheCloseButton) {
  // The codes are posted in order, and the last one decides the final code and the text. Codes
  // without a text (-1, 0, 2, 3 and 8) leave the message empty, yet the checks below still expect
  // the Close button and the red colour for them. The log keeps a line for both codes of {1, 4}.
  struct Case {
    std::vector<int> codes;
    int finalCode;
    CString text;
    std::vector<std::string> lines;
  } cases[] = {
      {{1, 4}, 4, kCommonError,
       {"E ERROR_MSG_NO_SPACE: ERROR_MSG_NO_SPACE", "E IDS_INSTALL_ERROR: ERROR_MSG_INSTALL_FAILED"}},
      {{5}, 5, kCommonError, {"E IDS_UPGRADE_ERROR: upgrade_failed_wrong_version"}},
      {{6}, 6, kCommonError, {"E ERROR_MSG_DOWNLOAD_ERROR: ERROR_MSG_DOWNLOAD_ERROR"}},
      {{7}, 7, kCommonError, {"E ERROR_MSG_VERFICATION_ERROR: ERROR_MSG_VERFICATION_ERROR"}},
      {{2}, 2, CString(), {"E IDS_RESTART_EXPLOERE_REINSTALL: ERROR_MSG_RENAME_FAILED"}},
      {{3}, 3, CString(), {}},
      {{0}, 0, CString(), {}},
      {{-1}, -1, CString(), {}},
      {{8}, 8, CString(), {}},
      {{4, 3}, 3, CString(), {"E IDS_INSTALL_ERROR: ERROR_MSG_INSTALL_FAILED"}},  // a later error replaces the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.codes));
    TestInstallDlg dialog(INSTALL_DLG_TYPE_INSTALL);
    dialog.onInit = [&](TestInstallDlg& d) {
      d.Post(WM_SET_PROGRESS, 64);
      // The code -1 travels as a WPARAM with all its bits set and must come back as the int -1.
      for (int code : c.codes) d.Post(WM_SHOW_ERROR, static_cast<WPARAM>(code));
      d.Then([&](TestInstallDlg& d) {
        EXPECT_EQ(d.m_nErrorCode, c.finalCode);
        EXPECT_EQ(d.MessageText(), c.text);
        EXPECT_TRUE(d.CloseShown());
        EXPECT_EQ(d.m_stcMessage.m_crText, RGB(220, 81, 81));
        EXPECT_EQ(d.m_progress.GetPos(), 64) << "the bar is left as it was";
        d.Post(WM_CLOSE_INSTALL_DLG);
      });
    };
    EXPECT_EQ(dialog.DoModal(), CInstallDlg::kClosed);
    EXPECT_EQ(dialog.lines, c.lines);
  }
}

TEST_F(InstallDlgTest, TheCloseStepsOfEachForm) {
  // Built like a real button notification: the control's number in the low word and the click code
  // in the high word. The button's handle goes along in lParam when it is posted.
  const WPARAM clickX = MAKEWPARAM(1004, BN_CLICKED);
  // Closing the install form sends the log once and leaves the handler alone; closing the update
  // form calls the handler and sends no log. A click on the X sends one log more than that, which
  // gives 1 + 1 = 2 for install and 1 + 0 = 1 for update.
  struct Case {
    const char* name;
    InstallDlgType type;
    UINT message;
    WPARAM wParam;
    int logsSent;
    int handlerCalls;
  } cases[] = {
      {"install, 1029", INSTALL_DLG_TYPE_INSTALL, WM_CLOSE_INSTALL_DLG, 0, 1, 0},
      {"install, system close", INSTALL_DLG_TYPE_INSTALL, WM_CLOSE, 0, 1, 0},
      {"install, X", INSTALL_DLG_TYPE_INSTALL, WM_COMMAND, clickX, 2, 0},
      {"update, 1029", INSTALL_DLG_TYPE_UPDATE, WM_CLOSE_INSTALL_DLG, 0, 0, 1},
      {"update, system close", INSTALL_DLG_TYPE_UPDATE, WM_CLOSE, 0, 0, 1},
      {"update, X", INSTALL_DLG_TYPE_UPDATE, WM_COMMAND, clickX, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestInstallDlg dialog(c.type);
    int handlerCalls = 0;
    dialog.m_closeHandler = [&] { ++handlerCalls; };
    dialog.onInit = [&](TestInstallDlg& d) {
      // The error comes first because it is what brings up the Close button. The closing message
      // is posted from a step behind it, so it meets the window in its error state.
      d.Post(WM_SHOW_ERROR, 6);
      d.Then([&](TestInstallDlg& d) {
        if (c.message == WM_COMMAND)
          d.PostMessage(WM_COMMAND, c.wParam, reinterpret_cast<LPARAM>(d.m_btnClose.m_hWnd));
        else
          d.Post(c.message, c.wParam);
      });
    };
    EXPECT_EQ(dialog.DoModal(), CInstallDlg::kClosed);
    EXPECT_EQ(dialog.logsSent, c.logsSent);
    EXPECT_EQ(handlerCalls, c.handlerCalls);
  }
}

TEST_F(InstallDlgTest, AnotherProcessFindsTheWindowByClassAndTitleAndDrivesIt) {
  TestInstallDlg dialog(INSTALL_DLG_TYPE_INSTALL);
  testsupport::Child poster;
  std::thread watcher;
  int exitCode = -1;
  dialog.onInit = [&](TestInstallDlg& d) {
    // The window exists by now, so the poster can find it. The poster needs the same
    // XDG_RUNTIME_DIR, as that folder decides which windows a process can see.
    const bool started = poster.Start(
        {.argv = {testsupport::SelfExe()}, .env = {"KD_INSTALL_DLG_POSTER=1", "XDG_RUNTIME_DIR=" + RuntimeFolder()}});
    // A poster that failed ends the window instead of leaving it open.
    HWND window = d.m_hWnd;
    // started and window are captured by value because they are locals of onInit, which may have
    // returned when the thread reads them. What is captured by reference lives in the test body
    // until the join.
    watcher = std::thread([&, started, window] {
      exitCode = started ? poster.Wait() : -1;
      if (exitCode != 0) PostMessageW(window, WM_CLOSE_INSTALL_DLG, 0, 0);
    });
  };
  EXPECT_EQ(dialog.DoModal(), CInstallDlg::kClosed);
  // The join must come before exitCode is read, since the watcher thread writes it, and before
  // poster and dialog go out of scope.
  watcher.join();
  EXPECT_EQ(exitCode, 0) << poster.Describe();
  EXPECT_EQ(poster.Output(), "posted\n");
  EXPECT_EQ(dialog.progressAtLastSend, 42);
  EXPECT_EQ(dialog.m_nErrorCode, 4);
  EXPECT_EQ(dialog.logsSent, 1);
}

TEST_F(InstallDlgTest, TheLayoutFollowsTheSystemDpi) {
  // The second row is the first times 144 / 96 = 1.5: 22 becomes 33, 60 becomes 90 and 330 becomes
  // 495. The width, 562.5, is expected as 562.
  struct Case {
    UINT dpi;
    int width, height, barX, barY, barWidth;
  } cases[] = {{96, 375, 170, 22, 60, 330}, {144, 562, 255, 33, 90, 495}};
  Platform::SetSystemDpiSource(&TestDpi);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    g_dpi = c.dpi;
    TestInstallDlg dialog(INSTALL_DLG_TYPE_INSTALL);
    CRect window, bar;
    // The rectangles are read while the window exists and compared after it has closed. Both are
    // in screen coordinates, so the checks subtract the window's corner and do not depend on where
    // it was placed.
    dialog.onInit = [&](TestInstallDlg& d) {
      d.GetWindowRect(&window);
      d.m_progress.GetWindowRect(&bar);
      EXPECT_FALSE(d.CloseShown());
      CString title;
      d.GetWindowText(title);
      EXPECT_EQ(title, CString(u"Tavvo Kelmo Drive Launcher"));
      d.m_stcTitle.GetWindowText(title);
      EXPECT_EQ(title, CString(u"Kelmo Drive"));
      EXPECT_EQ(d.MessageText(), CString(u"Installing Kelmo Drive..."));
      d.Post(WM_CLOSE_INSTALL_DLG);
    };
    EXPECT_EQ(dialog.DoModal(), CInstallDlg::kClosed);
    EXPECT_EQ(window.Width(), c.width);
    EXPECT_EQ(window.Height(), c.height);
    EXPECT_EQ(bar.left - window.left, c.barX);
    EXPECT_EQ(bar.top - window.top, c.barY);
    EXPECT_EQ(bar.Width(), c.barWidth);
  }
}

// The stand-in utility's record: one line a run, its process id first.
std::vector<std::string> RecordLines(const std::string& path) {
  // A file that does not exist gives an empty list, so a run that never happened shows up as a
  // wrong count.
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
// Drops the process id and the space after it. With no space in the line, npos + 1 wraps to 0 and
// the whole line comes back.
std::string ArgumentsOf(const std::string& line) { return line.substr(line.find(' ') + 1); }

TEST_F(InstallDlgTest, TheDriverUtilityRunsOnceARequestInOrder) {
  const std::string record = m_dir.File("utility.log");
  testsupport::ScopedEnv recordEnv("KD_UTILITY_RECORD", record.c_str());
  TestInstallDlg dialog(INSTALL_DLG_TYPE_UPDATE);
  std::vector<std::string> seenAfterFirst;
  dialog.onInit = [&](TestInstallDlg& d) {
    d.Post(WM_INSTALL_CBFS);
    // This step is queued between the first and the second request, so it sees the record as the
    // first request left it.
    d.Then([&](TestInstallDlg&) { seenAfterFirst = RecordLines(record); });
    d.Post(WM_INSTALL_CBFS);
    d.Post(WM_UNINSTALL_CBFS);
    d.Post(WM_CLOSE_INSTALL_DLG);
  };
  EXPECT_EQ(dialog.DoModal(), CInstallDlg::kClosed);
  // The first run had ended before the window went on.
  ASSERT_EQ(seenAfterFirst.size(), 1u);
  const std::vector<std::string> runs = RecordLines(record);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(ArgumentsOf(runs[0]), "--cbfs-install");
  EXPECT_EQ(ArgumentsOf(runs[1]), "--cbfs-install");
  EXPECT_EQ(ArgumentsOf(runs[2]), "--cbfs-uninstall");
  EXPECT_NE(runs[0], runs[1]) << "two processes";
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{
                              "I [update]start install cbfs...", "I [update]cbfs install successfully",
                              "I [update]start install cbfs...", "I [update]cbfs install successfully",
                              "I [update]start Uninstall cbfs...", "I [update]cbfs Uninstall successfully"}));
}

TEST_F(InstallDlgTest, AHungDriverUtilityFailsAfterTwoMinutes) {
  const std::string record = m_dir.File("utility.log");
  testsupport::ScopedEnv recordEnv("KD_UTILITY_RECORD", record.c_str());
  testsupport::ScopedEnv hang("KD_UTILITY_HANG", "1");
  // The hung stand-in is ended whatever the outcome.
  struct EndRecorded {
    std::string record;
    ~EndRecorded() {
      // std::stoi reads the process id at the start of the line and stops at the first character
      // that is not a digit.
      for (const std::string& line : RecordLines(record)) ::kill(std::stoi(line), SIGKILL);
    }
  } endRecorded{record};
  // Installed before the window opens, so that the wait for the utility is measured on this clock
  // and the test need not sit through it.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  const ULONGLONG start = clock.Now();
  TestInstallDlg dialog(INSTALL_DLG_TYPE_UPDATE);
  std::thread mover;
  dialog.onInit = [&](TestInstallDlg& d) {
    // The clock is moved from a second thread because the window's own thread is held up in the
    // request, waiting for the utility to end.
    mover = std::thread([&] {
      // One second short of the limit the window still waits; then it gives up.
      if (!testsupport::WaitForFile(record + ".hung")) return;
      // The clock may move only once the window's wait is registered on it; a wait begun later
      // would get a later deadline. Finding the same deadline again after the first advance shows
      // that the window has not given up a second early.
      if (!clock.WaitForDeadline(start + CInstallDlg::kDriverUtilityWaitMs)) return;
      clock.Advance(CInstallDlg::kDriverUtilityWaitMs - 1000);
      EXPECT_TRUE(clock.WaitForDeadline(start + CInstallDlg::kDriverUtilityWaitMs));
      clock.Advance(1000);
    });
    d.Post(WM_INSTALL_CBFS);
    // Queued behind the request, so the window cannot close until the request has been given up
    // and its failure logged.
    d.Post(WM_CLOSE_INSTALL_DLG);
  };
  EXPECT_EQ(dialog.DoModal(), CInstallDlg::kClosed);
  mover.join();
  Platform::FakeClock::Uninstall();
  const std::vector<std::string> runs = RecordLines(record);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(dialog.lines,
            (std::vector<std::string>{"I [update]start install cbfs...", "I [update]cbfs install failed"}));
}

// Timer 161 with a short period on the fake clock: the window's probe of the
// main program when it fires.
class MainProgramTimerTest : public InstallDlgTest {
 protected:
  // The tests pass this to the window as its timer period, and Run waits for a deadline at start +
  // kPeriod. The two must agree, or the clock is never advanced.
  static constexpr UINT kPeriod = 5000;

  // Runs the install form until the timer fired and its outcome was handled;
  // `before` runs first on the window's thread.
  void Run(TestInstallDlg& dialog, const TestInstallDlg::Step& before = nullptr) {
    Platform::FakeClock& clock = Platform::FakeClock::Install();
    const ULONGLONG start = clock.Now();
    std::thread mover;
    dialog.onInit = [&](TestInstallDlg& d) {
      // Runs before the mover thread exists, so whatever it posts is already queued when the clock
      // moves and the timer fires.
      if (before) before(d);
      mover = std::thread([&] {
        if (clock.WaitForDeadline(start + kPeriod)) clock.Advance(kPeriod);
      });
    };
    m_result = dialog.DoModal();
    // The mover uses the clock and this function's locals, so it has to end before the clock is
    // uninstalled.
    mover.join();
    Platform::FakeClock::Uninstall();
  }
  INT_PTR m_result = -1;
};

// For the outcomes that leave the window open with an error, where something else must end
// DoModal. Tests that expect the window to close by itself use TestInstallDlg, so that this class
// cannot close it for them.
class ErrorWatch : public TestInstallDlg {
 public:
  using TestInstallDlg::TestInstallDlg;
  // Closes once the window has handled its timer's outcome.
  void OnTimer(UINT_PTR id) {
    CInstallDlg::OnTimer(id);
    if (id == kMainProgramTimer) Post(WM_CLOSE_INSTALL_DLG);  // behind what the timer posted
  }
  DECLARE_MESSAGE_MAP()
};
// OnTimer is reached through the message map, not as an override. Without this entry the timer
// message would go to the base handler and the window would stay open.
BEGIN_MESSAGE_MAP(ErrorWatch, TestInstallDlg)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST_F(MainProgramTimerTest, WithoutTheMainProgramTheInstallationErrorShowsOnce) {
  ErrorWatch dialog(INSTALL_DLG_TYPE_INSTALL, kPeriod);
  Run(dialog);
  EXPECT_EQ(m_result, CInstallDlg::kClosed);
  EXPECT_EQ(dialog.m_nErrorCode, 4);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{"E IDS_INSTALL_ERROR: ERROR_MSG_INSTALL_FAILED"}));
}

TEST_F(MainProgramTimerTest, AnErrorAlreadyShownStays) {
  ErrorWatch dialog(INSTALL_DLG_TYPE_INSTALL, kPeriod);
  // Error 6 is queued before the timer can fire. The single log line expected below shows that the
  // timer's outcome did not add error 4.
  Run(dialog, [](TestInstallDlg& d) { d.Post(WM_SHOW_ERROR, 6); });
  EXPECT_EQ(m_result, CInstallDlg::kClosed);
  EXPECT_EQ(dialog.m_nErrorCode, 6);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{"E ERROR_MSG_DOWNLOAD_ERROR: ERROR_MSG_DOWNLOAD_ERROR"}));
}

TEST_F(MainProgramTimerTest, TheMainProgramOfTheSameUserClosesTheWindow) {
  // Created by the test itself under the name the window looks for, and kept open until Run has
  // returned, so that the event exists when the timer fires.
  HANDLE held = CreateEventW(nullptr, FALSE, TRUE, u"TAVVOKELMO_Drive_MAIN");
  ASSERT_NE(held, nullptr);
  TestInstallDlg dialog(INSTALL_DLG_TYPE_INSTALL, kPeriod);
  Run(dialog);
  CloseHandle(held);
  EXPECT_EQ(m_result, CInstallDlg::kClosed);
  EXPECT_EQ(dialog.m_nErrorCode, 0);
  EXPECT_EQ(dialog.logsSent, 1);
}

TEST_F(MainProgramTimerTest, ARootLauncherSeesTheSessionUsersMainProgram) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root asks after another user's events");
  constexpr unsigned kUser = testsupport::kOtherUser;
  const std::string runtime = m_dir.File("run-user");
  fs::create_directories(runtime);
  // Giving the folder to the other user takes root's rights, and the holder, running as that user,
  // needs to create its event there.
  ASSERT_EQ(::chown(runtime.c_str(), kUser, kUser), 0);
  ::chmod(runtime.c_str(), 0700);
  std::ofstream(m_dir.File("sessions/4")) << "UID=" << kUser
                                          << "\nUSER=nobody\nACTIVE=1\nSTATE=active\nCLASS=user\nSEAT=seat0\n";
  // This record leads from the session's user to the runtime folder made above, the same one that
  // the holder gets in its environment.
  fs::create_directories(m_dir.File("users"));
  std::ofstream(m_dir.File("users/" + std::to_string(kUser))) << "NAME=nobody\nSTATE=active\nRUNTIME=" << runtime
                                                              << "\n";
  // Root's own name is free: only the user's event can close the window.
  testsupport::Child holder;
  ASSERT_TRUE(holder.Start({.argv = {testsupport::SelfExe()},
                            .env = {"KD_INSTALL_DLG_HOLDER=1", "XDG_RUNTIME_DIR=" + runtime},
                            .user = kUser}))
      << holder.Describe();
  // The window must not open before the event exists. Waiting for the prefix "event " also catches
  // "event failed", so a holder that could not create it is reported by its own line.
  ASSERT_EQ(holder.WaitForLine("event "), "event held") << holder.Describe();

  TestInstallDlg dialog(INSTALL_DLG_TYPE_INSTALL, kPeriod);
  Run(dialog);
  EXPECT_EQ(m_result, CInstallDlg::kClosed);
  EXPECT_EQ(dialog.m_nErrorCode, 0);
  EXPECT_EQ(dialog.logsSent, 1);
  ASSERT_TRUE(holder.Send("g"));
  // Once the holder has ended, its event is gone and the second window can probe. That window's
  // error 4 confirms that the first one was closed by this event and nothing else.
  EXPECT_EQ(holder.Wait(), 0);

  // The user's program gone: the installation error instead.
  ErrorWatch again(INSTALL_DLG_TYPE_INSTALL, kPeriod);
  Run(again);
  EXPECT_EQ(again.m_nErrorCode, 4);
}

// The window on a virtual X display, kept as PNG files beside the test:
// "install-dlg-install.png", "install-dlg-update-42.png",
// "install-dlg-error.png".
bool HasInk(const Platform::Pixels& shot, const RECT& r, const std::function<bool(COLORREF)>& is) {
  // The right and bottom edges are left out, so a rectangle that ends at 170 has 169 as its last
  // row and still fits a picture 170 pixels high.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (is(shot.At(x, y))) return true;
  return false;
}

TEST_F(InstallDlgTest, ScreenshotsOfTheFormsAndTheErrorState) {
  X11Test::Desktop desktop(800, 600);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  struct Case {
    const char* file;
    InstallDlgType type;
    int percent;
    int error;
  } cases[] = {{"install-dlg-install.png", INSTALL_DLG_TYPE_INSTALL, 0, 0},
               {"install-dlg-update-42.png", INSTALL_DLG_TYPE_UPDATE, 42, 0},
               {"install-dlg-error.png", INSTALL_DLG_TYPE_INSTALL, 70, 4}};
  const COLORREF kBack = RGB(250, 250, 250), kBar = RGB(1, 128, 255);
  // The error text, (220, 81, 81), is red and not dark because its red value is above 140. The
  // bar's blue, (1, 128, 255), would count as dark, so an area searched with this must not touch
  // the bar.
  auto dark = [](COLORREF c) { return GetGValue(c) < 140 && GetRValue(c) < 140; };
  auto red = [](COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 150 && GetBValue(c) < 150; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TestInstallDlg dialog(c.type);
    Platform::Pixels shot;
    bool taken = false;
    // Uses onShown and not onInit because the picture is read from the display, where the window
    // has to be showing first.
    dialog.onShown = [&](TestInstallDlg& d) {
      d.Post(WM_SET_PROGRESS, static_cast<WPARAM>(c.percent));
      if (c.error) d.Post(WM_SHOW_ERROR, static_cast<WPARAM>(c.error));
      d.Then([&](TestInstallDlg& d) {
        // Paint messages come after posted ones, so without these calls the picture could be taken
        // before the new position and text are drawn. The controls are windows of their own and
        // are updated one by one.
        d.UpdateWindow();
        for (CWnd* child : {static_cast<CWnd*>(&d.m_progress), static_cast<CWnd*>(&d.m_stcMessage),
                            static_cast<CWnd*>(&d.m_stcTitle), static_cast<CWnd*>(&d.m_btnClose)})
          child->UpdateWindow();
        // The result is carried out in taken and checked after DoModal, since an ASSERT in here
        // would leave just this step and skip the close message, and the window would stay open.
        taken = X11Test::ReadWindow(desktop.display(), d.m_hWnd, &shot);
        d.Post(WM_CLOSE_INSTALL_DLG);
      });
    };
    ASSERT_EQ(dialog.DoModal(), CInstallDlg::kClosed);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(Platform::SavePng(shot, c.file));
    ASSERT_EQ(shot.width, 375);
    ASSERT_EQ(shot.height, 170);
    EXPECT_EQ(shot.At(200, 40), kBack) << "the background";
    // The bar starts at x = 22, so 21 is the column just outside it, where the frame is drawn.
    EXPECT_EQ(shot.At(21, 70), RGB(209, 209, 209)) << "the frame round the bar";
    // The x at which the filled part ends. For 42 percent, 330 * 42 / 100 is 138 in whole numbers,
    // so it ends at 160 and the check for the rest looks at 180. For 70 percent it looks at 273,
    // still short of the bar's end at 352.
    const int filled = 22 + 330 * c.percent / 100;
    if (c.percent > 0) EXPECT_EQ(shot.At(24, 71), kBar) << "the filled part";
    EXPECT_NE(shot.At(filled + 20, 71), kBar) << "the rest";
    EXPECT_TRUE(HasInk(shot, {9, 9, 209, 31}, dark)) << "the title";
    // Both areas are searched whole for a matching pixel, so the checks do not depend on the font
    // or on the exact place of the letters.
    const RECT message{10, 110, 365, 170};
    const RECT closeButton{350, 5, 370, 25};
    if (c.error) {
      EXPECT_TRUE(HasInk(shot, message, red)) << "red error text";
      EXPECT_TRUE(HasInk(shot, closeButton, dark)) << "the X";
    } else {
      EXPECT_TRUE(HasInk(shot, message, dark)) << "the state text";
      EXPECT_FALSE(HasInk(shot, closeButton, dark)) << "no X before an error";
    }
  }
}

}  // namespace
