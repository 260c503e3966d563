// The main window's diagnostics on a UI thread of its own: the statistics
// log counts itself under the empty name, detailed logging sets every sink's
// level (off: by Application.ini's name, unknown names WARN), the error
// report starts the reporter with "-q" and its wait ends with the reporter
// or when the dialogs close, the developer items other than 202 and 203 do
// nothing, DisableCloud entered again returns at once, and the sync tab.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuCommon/tests/ProductEnvironment.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/TestHarness/PCUITestDlg.h"
#include "NuExplorer/UnitTest/GeneralTestDlg.h"
#include "NuExplorer/UIInterfaces/InfoSettingHandler.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/tests/ExtensionPipe.h"
#include "NuExplorer/FileManager/InvokeTimer.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ProgramNames.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "OrbLog/OrbLogSinkLevel.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/FileWait.h"
#include "testsupport/Child.h"
#include "testsupport/Flag.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"

namespace {

using namespace std::chrono_literals;

// Drives the main window's diagnostics from the test's thread while the window runs on its own,
// and judges them by three records: the legacy log's debug output, the captured program log and
// the settings tabs asked of the bridge. The fixture puts these in place before the window's
// thread starts and takes the bridge and the legacy output away after it has joined. Work for the
// window's thread goes through RunOnUiThread, mostly by way of Ui(). Modal dialogs are closed from
// inside their own loop by a look that queues itself again until it finds them.
std::mutex g_legacyLock;
// Points at the running fixture's m_legacy and is null between tests, when a logged line is
// dropped. Both the pointer and the lines behind it are used under g_legacyLock, since lines may
// be logged by other threads than the test's.
std::vector<std::string>* g_legacyLines = nullptr;

// The output hook is a plain function pointer and cannot carry the fixture, so the record is
// reached through g_legacyLines.
void KeepLegacyLine(LPCWSTR line) {
  std::lock_guard lock(g_legacyLock);
  if (g_legacyLines) g_legacyLines->push_back(Platform::Utf16ToUtf8(std::u16string_view(line)));
}

class SettingsBridge : public IgnoringBridge {
 public:
  void ShowSettingDlg(const CStringA& tab) override {
    std::lock_guard lock(mutex);
    tabs.emplace_back(tab.GetString());
  }
  std::mutex mutex;
  std::vector<std::string> tabs;
};

class DiagnosticsMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    // The base runs first, so that ready goes up only when its initialisation is over and a test
    // may use the window.
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  testsupport::Flag ready;
};

class MainWindowDiagnosticsTest : public ProductEnvironment {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    // The log record is shared by the tests, which count exact numbers of lines, so each starts
    // from an empty one.
    ProgramLogLines::Get().Clear();
    UIProgram::SetBridge(&m_bridge);
    {
      std::lock_guard lock(g_legacyLock);
      g_legacyLines = &m_legacy;
    }
    m_savedOutput = OrbCommon::Detail::g_logDebugOutput;
    OrbCommon::Detail::g_logDebugOutput = &KeepLegacyLine;
    // Only lines of enabled tags are looked for here; a test that needs another tag adds it, as
    // the one on the other developer items does with "UI".
    OrbCommon::g_enabledLogTags.insert(u"Performance");
    OrbCommon::g_enabledLogTags.insert(u"Global");
    m_dialog = std::make_unique<DiagnosticsMainDlg>();
    m_thread = std::thread([this] { m_dialog->DoModal(); });
    ASSERT_TRUE(m_dialog->ready.Wait(20s));
  }
  void TearDown() override {
    // Both steps are guarded because a test may already have closed, joined and destroyed the
    // window itself.
    if (m_dialog && m_dialog->m_hWnd) ::PostMessageW(m_dialog->m_hWnd, WM_CLOSE, 0, 0);
    if (m_thread.joinable()) m_thread.join();
    m_dialog.reset();
    UIProgram::SetBridge(nullptr);
    OrbCommon::g_logOutputFlags = 0;
    OrbCommon::g_detailLog = false;
    OrbCommon::g_enabledLogTags.clear();
    OrbCommon::Detail::g_logDebugOutput = m_savedOutput;
    {
      // m_legacy goes with the fixture, so the pointer to it is cleared first, under the lock that
      // KeepLegacyLine takes.
      std::lock_guard lock(g_legacyLock);
      g_legacyLines = nullptr;
    }
    // Back to level 0, TRACE: a sink left at a higher level, such as 6 for OFF, would miss lines
    // that a later test counts.
    OrbLog::SetEverySinkLevel(g_orbLogSinks, 0);
    CInvokeTimer::Reset();
    ProductEnvironment::TearDown();
  }
  // Returns copies of the lines that contain the part, so the caller can read them without the
  // lock.
  std::vector<std::string> Legacy(const std::string& part) {
    std::lock_guard lock(g_legacyLock);
    std::vector<std::string> found;
    for (const std::string& line : m_legacy)
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
  std::string AllLegacy() {
    std::lock_guard lock(g_legacyLock);
    std::string all;
    for (const std::string& line : m_legacy) all += line + "\n";
    return all;
  }
  // Queues the body behind the messages already posted and waits until it has run. Called on the
  // window's own thread it would wait for a call that cannot start before it returns. A failed
  // ASSERT in here leaves only this helper, not the test that called it.
  void Ui(std::function<void()> body) {
    testsupport::Flag done;
    ASSERT_TRUE(m_dialog->RunOnUiThread(
        [&] {
          body();
          done.Raise();
          return 0;
        },
        true));
    ASSERT_TRUE(done.Wait(20s));
  }
  // A reporter in the product's program folder that records its arguments
  // and, with a fifo beside it, runs until a line is written to it.
  std::filesystem::path MakeReporter(bool waits) {
    const std::filesystem::path folder = m_root / "programs";
    std::filesystem::create_directories(folder);
    // The script gets the installed program's name, while the path set below keeps the name ending
    // in .exe; the window is expected to find the one from the other.
    const std::string name = Platform::Utf16ToUtf8(OrbCommon::InstalledProgramName(u"OrbReporter_x64.exe").View());
    const std::filesystem::path script = folder / name;
    // The arguments are written to args.tmp and then renamed, so a file called "args" is complete
    // as soon as it exists. With waits set, the shell then blocks on opening the fifo until
    // someone opens it for writing.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << (folder / "args.tmp").string() << "'\nmv '"
                          << (folder / "args.tmp").string() << "' '" << (folder / "args").string() << "'\n"
                          << (waits ? "read line < '" + (folder / "fifo").string() + "'\n" : "") << "exit 0\n";
    ::chmod(script.c_str(), 0755);
    if (waits) ::mkfifo((folder / "fifo").c_str(), 0600);
    OrbCommon::SetReporterPath(CString(Platform::FromNativePath((folder / "OrbReporter_x64.exe").string()).c_str()));
    return folder;
  }

  SettingsBridge m_bridge;
  std::unique_ptr<DiagnosticsMainDlg> m_dialog;
  std::thread m_thread;
  // Filled through g_legacyLines from any thread that logs; read it through Legacy() or
  // AllLegacy(), which take the lock.
  std::vector<std::string> m_legacy;
  void (*m_savedOutput)(LPCWSTR) = nullptr;
};

TEST_F(MainWindowDiagnosticsTest, TheStatisticsLogCountsItselfUnderTheEmptyName) {
  CInvokeTimer::Reset();
  m_dialog->LogFunctionStatistics();  // the legacy log is off: nothing, not even counted
  EXPECT_TRUE(CInvokeTimer::Snapshot().counts.empty());

  OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
  CInvokeTimer::Add(u"CDrive::Read", 1000);
  // The mean is a whole number of milliseconds: 1000 + 2001 = 3001, halved to 1500 and printed as
  // 1.5000 sec. A mean with its fraction, 1500.5, would print as 1.5005.
  CInvokeTimer::Add(u"CDrive::Read", 2001);
  m_dialog->LogFunctionStatistics();
  // One name is listed, since the call adds its own entry only after it has written the list.
  EXPECT_EQ(Legacy("[Performance] Count: 1").size(), 1u) << AllLegacy();
  EXPECT_EQ(Legacy("FuncName: CDrive::Read, InvokeCount: 2, AverageTime: 1.5000 sec").size(), 1u);
  EXPECT_TRUE(Legacy("FuncName: , ").empty());
  // Now two names are listed, and the empty one shows the single call made before this one.
  m_dialog->LogFunctionStatistics();
  EXPECT_EQ(Legacy("[Performance] Count: 2").size(), 1u);
  const std::vector<std::string> empty = Legacy("FuncName: , InvokeCount: 1, AverageTime: ");
  // The average is a real running time, so only its presence and unit are checked.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_NE(empty[0].find(" sec"), std::string::npos) << empty[0];
  // The developer item and the user-interface program's request say the same.
  m_dialog->ProcessMenu(202);
  EXPECT_EQ(Legacy("FuncName: , InvokeCount: 2").size(), 1u);
}

TEST_F(MainWindowDiagnosticsTest, DetailedLoggingSetsEverySinksLevel) {
  ProgramLogLines& sink = ProgramLogLines::Get();
  const struct {
    const char16_t* level;  // nullptr: no such key
    std::int32_t expected;
  } cases[] = {{nullptr, 3}, {u"ERROR", 3}, {u"ERR", 4}, {u"OFF", 6}, {u"TRACE", 0}, {u"warn", 3}, {u"CRITICAL", 5}};
  // The order matters: the row without a key comes first, because each later row leaves its key in
  // the file. The level is written while detailed logging is on and takes effect when it is
  // switched off. "ERROR" is no known name and falls back to 3, while "ERR" gives 4.
  for (const auto& c : cases) {
    m_dialog->SetDetailLog(true);
    EXPECT_EQ(OrbLog::GetSinkLevel(sink), 0);
    EXPECT_TRUE(OrbCommon::g_detailLog.load());
    EXPECT_NE(OrbCommon::g_logOutputFlags.load() & OrbCommon::kLogToFile, 0);
    if (c.level) WriteIni(u"ORBLOG", u"LEVEL", c.level);
    m_dialog->SetDetailLog(false);
    EXPECT_EQ(OrbLog::GetSinkLevel(sink), c.expected) << (c.level ? Platform::Utf16ToUtf8(c.level) : "none");
    EXPECT_FALSE(OrbCommon::g_detailLog.load());
  }
  OrbCommon::InitLog(0, CString());
}

// The information page's switch is the main window's: on, the legacy log
// to a new file and every sink from TRACE; off, Application.ini's level.
// Without the window nothing is switched.
TEST_F(MainWindowDiagnosticsTest, TheInformationPageSwitchesThroughTheMainWindow) {
  ProgramLogLines& sink = ProgramLogLines::Get();
  CInfoSettingHandler info;
  // With OFF in the file, switching off must end at 6, which cannot be mistaken for the 0 of
  // detailed logging.
  WriteIni(u"ORBLOG", u"LEVEL", u"OFF");
  // As the user-interface program's request runs it: on a pipe worker.
  std::thread([&] { info.AdjustLogLevel(true); }).join();
  EXPECT_EQ(OrbLog::GetSinkLevel(sink), 0);
  EXPECT_TRUE(OrbCommon::g_detailLog.load());
  EXPECT_NE(OrbCommon::g_logOutputFlags.load() & OrbCommon::kLogToFile, 0);
  std::thread([&] { info.AdjustLogLevel(false); }).join();
  EXPECT_EQ(OrbLog::GetSinkLevel(sink), 6);
  EXPECT_FALSE(OrbCommon::g_detailLog.load());

  ::PostMessageW(m_dialog->m_hWnd, WM_CLOSE, 0, 0);
  // The window is joined and destroyed here, so that the page's next call finds no main window;
  // TearDown then skips these steps.
  m_thread.join();
  m_dialog.reset();
  // A level that switching on would change to 0, so finding 3 afterwards shows that nothing was
  // switched.
  OrbLog::SetEverySinkLevel(g_orbLogSinks, 3);
  info.AdjustLogLevel(true);
  EXPECT_EQ(OrbLog::GetSinkLevel(sink), 3);
  EXPECT_FALSE(OrbCommon::g_detailLog.load());
  EXPECT_EQ(sink.Count("Detailed logging not switched on: no main window"), 1);
  OrbCommon::InitLog(0, CString());
}

TEST_F(MainWindowDiagnosticsTest, TheErrorReportWaitsForTheReporter) {
  const std::filesystem::path folder = MakeReporter(false);
  // The call returns once the reporter has ended, so its arguments can be read without waiting for
  // the file.
  EXPECT_TRUE(m_dialog->ReportError());
  std::ifstream args(folder / "args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "-q");
  EXPECT_EQ(ProgramLogLines::Get().Count("INFO Debug: Send Error Report"), 1);
  // Through the developer item too.
  std::filesystem::remove(folder / "args");
  // The file was removed above, so finding it again proves a second run of the reporter.
  m_dialog->ProcessMenu(203);
  EXPECT_TRUE(std::filesystem::exists(folder / "args"));
}

TEST_F(MainWindowDiagnosticsTest, ClosingTheDialogsEndsTheWaitAndLeavesTheReporterRunning) {
  const std::filesystem::path folder = MakeReporter(true);
  // -1 means that ReportError has not returned yet; afterwards it holds 1 for true or 0 for false.
  std::atomic<int> result{-1};
  // As the user-interface program's request runs it: on a pipe worker.
  std::thread report([&] { result = m_dialog->ReportError() ? 1 : 0; });
  // The file shows that the reporter has started; its next step is to block on the fifo.
  ASSERT_TRUE(testsupport::WaitForFile((folder / "args").string(), 20s));
  EXPECT_EQ(result.load(), -1) << "the wait goes on while the reporter runs";
  Ui([this] { m_dialog->CloseAllDlg(); });
  report.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(ProgramLogLines::Get().Count("is left running: the wait for it was closed"), 1);
  // Opening a fifo for writing waits for a reader, so this line also relies on the reporter still
  // being alive.
  std::ofstream(folder / "fifo") << "end\n";  // the reporter ends
}

TEST_F(MainWindowDiagnosticsTest, AMissingReporterShowsNothing) {
  OrbCommon::SetReporterPath(CString(Platform::FromNativePath((m_root / "none" / "OrbReporter_x64.exe").string()).c_str()));
  EXPECT_FALSE(m_dialog->ReportError());
  EXPECT_EQ(ProgramLogLines::Get().Count("could not be started"), 1);
}

TEST_F(MainWindowDiagnosticsTest, OtherDeveloperItemsOnlyLog) {
  OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
  OrbCommon::g_enabledLogTags.insert(u"UI");
  CInvokeTimer::Reset();
  for (int item : {205, 209}) m_dialog->ProcessMenu(item);
  EXPECT_EQ(Legacy("CDevAvizeMainDlg::ProcessMenu (MenuId: ").size(), 2u) << AllLegacy();
  EXPECT_EQ(Legacy("CDevAvizeMainDlg::ProcessMenu (MenuId: 209)").size(), 1u);
  // The statistics log counts itself, so an empty snapshot shows that it did not run.
  EXPECT_TRUE(CInvokeTimer::Snapshot().counts.empty()) << "no statistics logged";
  EXPECT_EQ(ProgramLogLines::Get().Count("Send Error Report"), 0);
}

// 204 runs the general test dialog modally: a call queued before it looks
// for the dialog from inside the loop (again, behind the messages of its
// creation, until it is there) and closes it.
struct GeneralTestLook {
  CDevAvizeMainDlg* main;
  // Stays null if the dialog is never found, which is what the tests check after the modal run.
  HWND dialog = nullptr;
  int rows = -1;
  int looks = 0;
};

// Called by EnumWindows for each top-level window: TRUE goes on, FALSE stops at the match. The
// dialog is known by its list control, and it must be visible so that one still being created is
// left alone until a later look.
BOOL FindGeneralTestDialog(HWND window, LPARAM data) {
  auto* look = reinterpret_cast<GeneralTestLook*>(data);
  HWND list = ::GetDlgItem(window, GeneralTestDlg::kListId);
  if (window == look->main->GetSafeHwnd() || !list || !::IsWindowVisible(window)) return TRUE;
  look->dialog = window;
  look->rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  return FALSE;
}

void LookForGeneralTestDialog(GeneralTestLook* look) {
  // Queued rather than run at once, so the modal loop can handle other messages between two looks;
  // a direct call would keep the thread from ever finishing the dialog.
  look->main->RunOnUiThread(
      [look] {
        ::EnumWindows(&FindGeneralTestDialog, reinterpret_cast<LPARAM>(look));
        // The close is posted, not sent, so the dialog ends from its own loop after this look has
        // returned. The limit of 1000 looks keeps a dialog that never appears from being sought
        // for ever.
        if (look->dialog)
          ::PostMessageW(look->dialog, WM_CLOSE, 0, 0);
        else if (++look->looks < 1000)
          LookForGeneralTestDialog(look);
        return 0;
      },
      true);
}

TEST_F(MainWindowDiagnosticsTest, ItemTwoHundredFourRunsTheGeneralTestDialog) {
  GeneralTestLook look{m_dialog.get()};
  LookForGeneralTestDialog(&look);
  // Unlike the look, this call returns only when ProcessMenu has, so the dialog has been closed
  // and the fields of look can be read directly.
  m_dialog->RunOnUiThread(
      [this] {
        m_dialog->ProcessMenu(204);
        return 0;
      },
      false);
  ASSERT_NE(look.dialog, nullptr);
  EXPECT_EQ(look.rows, 39);
  EXPECT_FALSE(::IsWindow(look.dialog));
}

// 201 runs the UI tester modally, found by its edit field and closed the
// same way.
// 200 the feature tester, found by its first and last buttons.
UINT g_testerIds[2] = {};

// Both controls must be present, since one id alone could also occur in another window. The look's
// rows field is not used here.
BOOL FindUITestDialog(HWND window, LPARAM data) {
  auto* look = reinterpret_cast<GeneralTestLook*>(data);
  if (window == look->main->GetSafeHwnd() || !::GetDlgItem(window, g_testerIds[0]) ||
      !::GetDlgItem(window, g_testerIds[1]) || !::IsWindowVisible(window))
    return TRUE;
  look->dialog = window;
  return FALSE;
}

void LookForUITestDialog(GeneralTestLook* look) {
  look->main->RunOnUiThread(
      [look] {
        ::EnumWindows(&FindUITestDialog, reinterpret_cast<LPARAM>(look));
        if (look->dialog)
          ::PostMessageW(look->dialog, WM_CLOSE, 0, 0);
        else if (++look->looks < 1000)
          LookForUITestDialog(look);
        return 0;
      },
      true);
}

TEST_F(MainWindowDiagnosticsTest, ItemsTwoHundredOneAndTwoHundredRunTheTesters) {
  const struct {
    int item;
    UINT ids[2];
  } testers[] = {{201, {CPCUITestDlg::kValueEditId, CPCUITestDlg::kLoggingId}}, {200, {1000, 1049}}};
  for (const auto& tester : testers) {
    SCOPED_TRACE(tester.item);
    // Set before the look is queued, because the window's thread reads them; the previous tester's
    // dialog has ended by then.
    g_testerIds[0] = tester.ids[0];
    g_testerIds[1] = tester.ids[1];
    // A new look for each tester, so that the window found for the first cannot pass for the
    // second's.
    GeneralTestLook look{m_dialog.get()};
    LookForUITestDialog(&look);
    m_dialog->RunOnUiThread(
        [this, &tester] {
          m_dialog->ProcessMenu(tester.item);
          return 0;
        },
        false);
    ASSERT_NE(look.dialog, nullptr);
    EXPECT_FALSE(::IsWindow(look.dialog));
  }
}

TEST_F(MainWindowDiagnosticsTest, DisableCloudEnteredAgainReturnsAtOnce) {
  OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
  // Static, so that the hook reaches it without a capture; it therefore needs the reset below.
  static std::atomic<int> inner{0};
  inner = 0;
  // The hook runs inside the work of DisableCloud and enters it again on the same thread. If that
  // inner call did the work too, the hook would run again and the count would pass 1.
  CDevAvizeMainDlg::s_disableCloudHook = [] {
    ++inner;
    g_pCDevAvizeMainDlg->DisableCloud();
  };
  Ui([this] { m_dialog->DisableCloud(); });
  CDevAvizeMainDlg::s_disableCloudHook = nullptr;
  EXPECT_EQ(inner.load(), 1) << "the inner call did not run the work again";
  // Two entries, the outer and the inner, but one start and one end of the work: the inner call
  // returned before either line.
  EXPECT_EQ(Legacy("CDevAvizeMainDlg::DisableCloud:ENTER!").size(), 2u);
  EXPECT_EQ(Legacy("CDevAvizeMainDlg::DisableCloud:m_DisableCloudProcessing=TRUE").size(), 1u);
  EXPECT_EQ(Legacy("CDevAvizeMainDlg::DisableCloud:LEAVE !").size(), 1u);
  EXPECT_FALSE(m_dialog->m_DisableCloudProcessing.load());
  // Done, it runs again.
  Ui([this] { m_dialog->DisableCloud(); });
  EXPECT_EQ(Legacy("CDevAvizeMainDlg::DisableCloud:LEAVE !").size(), 2u);
}

// The unmount of every disk empties the drive-information record (the
// company drive's roots stay) and pushes it to the eight overlay slots.
TEST_F(MainWindowDiagnosticsTest, DisableCloudEmptiesTheDriveInformationForTheOverlays) {
  testsupport::TempDir runtime("kd-main-unmount");
  ::chmod(runtime.Path().c_str(), 0700);
  // The pipes are made below this private folder, so the test does not meet those of a running
  // program.
  testsupport::ScopedEnv pipes("XDG_RUNTIME_DIR", runtime.Path().c_str());
  char self[PATH_MAX];
  ASSERT_NE(::realpath(testsupport::SelfExe().c_str(), self), nullptr);
  // This process serves the overlay pipes itself, so its own resolved path is listed as a shell
  // host program.
  WriteIni(u"IPC", u"ShellHostPrograms", CString(self));
  std::vector<std::unique_ptr<hub_test::ExtensionPipe>> overlays;
  // One pipe for each slot, from OverlayIcon_0 to OverlayIcon_7.
  for (int slot = 0; slot < 8; ++slot)
    overlays.push_back(std::make_unique<hub_test::ExtensionPipe>(u"OverlayIcon_" + Platform::Utf8ToUtf16(std::to_string(slot))));

  CExplorerInformation& record = CExplorerManager::GetInstance().m_ExplorerInformation;
  {
    OrbCommon::CLockGuard guard(&record.m_Lock);
    // Any value but -1 would do: it shows that the unmount resets the field.
    record.m_nReserved = 5;
    record.m_QuilletRoots.AddTail(u"Q:");
    record.m_OpenFiles.AddTail(u"W:\\Docs\\a.txt");
    record.m_KelmoDriveRoots.AddTail(u"W:");
  }
  Ui([this] { m_dialog->DisableCloud(); });
  UINT length = 0;
  // Built from the record after the unmount, this packet is what each overlay should have
  // received. It must be made before the company root is removed below, since that root was still
  // in the record when it was pushed.
  BYTE* packet = record.MakePacket(u"OVERLAYICON_SET", &length);
  ASSERT_NE(packet, nullptr);
  const hub_test::ExtensionPipe::Frame cleared(packet, packet + length);
  // The packet belongs to the caller and is released with free, so its bytes are copied into a
  // frame first.
  std::free(packet);
  {
    OrbCommon::CLockGuard guard(&record.m_Lock);
    EXPECT_EQ(record.m_nReserved, -1);
    EXPECT_TRUE(record.m_QuilletRoots.IsEmpty());
    EXPECT_TRUE(record.m_OpenFiles.IsEmpty());
    EXPECT_EQ(record.m_KelmoDriveRoots.GetCount(), 1);
    // The record is a single instance that outlives the test, so the root it kept is taken out by
    // hand.
    record.m_KelmoDriveRoots.RemoveAll();
  }
  for (auto& overlay : overlays) {
    ASSERT_TRUE(overlay->WaitFor(1));
    // Comparing the whole list also rules out a second push to the same slot.
    EXPECT_EQ(overlay->Frames(), std::vector<hub_test::ExtensionPipe::Frame>{cleared});
    EXPECT_EQ(overlay->Clients(), std::vector<std::u16string>{u"TavvoKelmoDriveMain"});
  }
}

TEST_F(MainWindowDiagnosticsTest, TheSyncTabOfTheSettings) {
  m_dialog->ShowSyncDlg();
  // The tab is looked for without a wait, as the request reaches the bridge before ShowSyncDlg
  // returns.
  std::lock_guard lock(m_bridge.mutex);
  EXPECT_EQ(m_bridge.tabs, std::vector<std::string>{"TabSync"});
}

}  // namespace
