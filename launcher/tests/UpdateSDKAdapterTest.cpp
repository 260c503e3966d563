// The update adapter against a scripted kit: the records it fills, the log
// lines and window messages of each report, the signer check, the exit and
// the 300-second wait on the fake clock, and handlers called late.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrbCommon/SystemFolders.h"
#include "Platform/Herald/UpdateKit.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "launcher/InstallDlg.h"
#include "launcher/InstallerMessages.h"
#include "launcher/LauncherEnvironment.h"
#include "launcher/LauncherLog.h"
#include "launcher/UpdateSDKAdapter.h"
#include "testserver/harness/SigningCa.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Needed because the adapter's destructor can log on the waiting thread while the test thread
// plays reports.
std::mutex g_lock;
std::vector<std::pair<LauncherLevel, std::string>> g_lines;  // guarded by g_lock
// Runs on whichever thread logs, and copies the text by its length, so a zero byte inside would
// not cut it short.
void Observe(LauncherLevel level, const CStringA& text) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_lines.emplace_back(level, std::string(text.GetString(), static_cast<std::size_t>(text.GetLength())));
}
// Empties the store and drops the levels, so a call returns just the lines since the one before. A
// test joins the waiting thread first when it needs that thread's lines.
std::vector<std::string> TakeLines() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<std::string> out;
  for (auto& [level, text] : g_lines) out.push_back(text);
  g_lines.clear();
  return out;
}
int Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// The kit's four calls, recorded; the test plays the kit's reports.
class ScriptedKit : public NOTICE::UpdateKit {
 public:
  void SetNoticeUpdateParams(const NOTICE::NoticeUpdateParams& params) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_params = params;
    m_calls.push_back("params");
  }
  void SetNoticeLogHandler(NOTICE::LogHandler handler) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log = std::move(handler);
    m_calls.push_back("log");
  }
  // Keeps the handlers without calling one: a test plays a report by calling the stored member,
  // and can still do so after the adapter is gone.
  void StartUpdate(const NOTICE::NoticeInfo& info, NOTICE::ProgressHandler progress,
                   NOTICE::DownloadCompletedHandler completed, NOTICE::DownloadFailedHandler failed,
                   NOTICE::InstallFinishedHandler finished) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info = info;
    m_progress = std::move(progress);
    m_completed = std::move(completed);
    m_failed = std::move(failed);
    m_finished = std::move(finished);
    m_calls.push_back("start");
  }
  void StopUpdate() override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back("stop");
  }
  int Stops() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), "stop"));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }

  // Tests call the stored handlers without holding this lock, since StopUpdate takes it too and
  // one thread must not lock a std::mutex twice.
  std::mutex m_lock;
  std::vector<std::string> m_calls;
  NOTICE::NoticeUpdateParams m_params;
  NOTICE::NoticeInfo m_info;
  NOTICE::LogHandler m_log;
  NOTICE::ProgressHandler m_progress;
  NOTICE::DownloadCompletedHandler m_completed;
  NOTICE::DownloadFailedHandler m_failed;
  NOTICE::InstallFinishedHandler m_finished;
};

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class UpdateAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the machine registry into the test's own folder, so values do not carry over from one
    // test to the next.
    Platform::SetRegistryMachineRoot(m_dir.File("machine"));
    // m_data has set XDG_DATA_HOME by now, as members are built before SetUp; folders cached by an
    // earlier test would point elsewhere.
    OrbCommon::Details::ResetSpecialFolderCaches();
    // Set before an adapter is made, because its constructor already hands the kit its parameters.
    NOTICE::SetUpdateKit(m_kit);
    LauncherDetails::SetLogObserver(&Observe);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdUpdateAdapterTest";
    // The result is ignored: the class stays registered after the first test, so a later
    // registration of the name fails. The check on the window below catches a real failure.
    RegisterClassExW(&wc);
    // A message-only window is never shown, and no loop dispatches its queue, so posted messages
    // wait there for Messages.
    m_window = CreateWindowExW(0, u"KdUpdateAdapterTest", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(m_window, nullptr);
    TakeLines();
  }
  void TearDown() override {
    DestroyWindow(m_window);
    LauncherDetails::SetLogObserver(nullptr);
    NOTICE::SetUpdateKit(nullptr);
    Platform::SetRegistryMachineRoot("");
  }
  // The size is in bytes and counts the closing zero: v1.2 gives (4 + 1) * 2 = 10. A failed
  // assertion returns from this helper only, not from the calling test.
  void SetMachineText(const char16_t* key, const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  // The messages posted to the window, taken out.
  std::vector<std::pair<UINT, WPARAM>> Messages() {
    // Messages outside WM_USER to WM_USER + 20 stay in the queue. Those found are removed, so a
    // second call returns just what was posted in between. PeekMessageW sees only the calling
    // thread's windows, so this belongs on the test thread.
    std::vector<std::pair<UINT, WPARAM>> found;
    MSG msg{};
    while (PeekMessageW(&msg, m_window, WM_USER, WM_USER + 20, PM_REMOVE)) found.emplace_back(msg.message, msg.wParam);
    return found;
  }
  // An adapter attached to the window, started, waiting on a thread.
  void StartWaiting() {
    // The destructor is what waits for the decision, so it runs on m_waiter while the test thread
    // plays the reports. With no dialog there is no close handler to call, and the tests end the
    // wait by an accepted package or by the clock.
    m_adapter = std::make_unique<UpdateSDKAdapter>(nullptr);
    m_adapter->AttachWindow(m_window);
    m_adapter->Start();
    m_waiter = std::thread([this] { m_adapter.reset(); });
  }
  // Has to run before the fixture is destroyed, since destroying a joinable std::thread calls
  // std::terminate.
  void Join() {
    if (m_waiter.joinable()) m_waiter.join();
  }

  testsupport::TempDir m_dir{"update-adapter"};
  testsupport::ScopedEnv m_data{"XDG_DATA_HOME", m_dir.File("data").c_str()};
  // Shared, so the test keeps the kit and its handlers after the adapter has let go.
  std::shared_ptr<ScriptedKit> m_kit = std::make_shared<ScriptedKit>();
  HWND m_window = nullptr;
  std::unique_ptr<UpdateSDKAdapter> m_adapter;
  std::thread m_waiter;
};

TEST_F(UpdateAdapter, TheInstalledVersionLosesOnlyLowercaseVs) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the version lies in the machine registry (HKEY_LOCAL_MACHINE)");
  // Both v's of vv1.2 go, while a capital V is kept.
  const std::pair<const char16_t*, std::string> cases[] = {{u"v1.2", "1.2"}, {u"vv1.2", "1.2"}, {u"V1.2", "V1.2"}};
  for (const auto& [stored, sent] : cases) {
    SetMachineText(u"Software\\Tavvo Cloud\\Tavvo Kelmo Drive", u"version", stored);
    EXPECT_EQ(UpdateSDKAdapter::InstalledVersion(), sent);
  }
  // With the key gone the version is empty text rather than an error.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Tavvo Cloud\\Tavvo Kelmo Drive"), ERROR_SUCCESS);
  EXPECT_EQ(UpdateSDKAdapter::InstalledVersion(), "");
}

TEST_F(UpdateAdapter, TheServerPhaseComesFromApplicationIni) {
  const std::string folder = m_dir.File("data/Tavvo Kelmo Drive");
  const auto Ini = [&] { return CString(Platform::FromNativePath(folder + "/Application.ini").c_str()); };
  fs::create_directories(folder);
  const std::pair<const char*, int> cases[] = {{"ALPHA", 0}, {"Stage", 1}, {"beta", 2}};
  for (const auto& [mode, phase] : cases) {
    testsupport::WriteFile(folder + "/Application.ini", std::string("[SERVER]\r\nMODE=") + mode + "\r\n");
    EXPECT_EQ(UpdateSDKAdapter::GetServerPhase(Ini()), phase) << mode;
  }
  // Without the file the phase is 2, the same as for beta.
  fs::remove(folder + "/Application.ini");
  EXPECT_EQ(UpdateSDKAdapter::GetServerPhase(Ini()), 2);
}

TEST_F(UpdateAdapter, TheRecordsAndTheOrderOfTheCalls) {
  auto dialog = std::make_unique<CInstallDlg>(INSTALL_DLG_TYPE_UPDATE);
  {
    // The inner scope runs the destructor before the lines are taken, so those it logs are counted
    // too.
    UpdateSDKAdapter adapter(dialog.get());
    // Checked before Start, so these values come from the constructor.
    EXPECT_EQ(m_kit->m_params.serviceId, "zephane_kelmo");
    EXPECT_EQ(m_kit->m_params.environment, 2);
    EXPECT_EQ(m_kit->m_params.language, UpdateSDKAdapter::LanguageCode());
    adapter.Start();
    m_kit->m_log(NOTICE::NOTICE_LOG_INFO, "kit says");
    // These three levels are swallowed, although info and fatal lines pass.
    for (auto level : {NOTICE::NOTICE_LOG_ALERT, NOTICE::NOTICE_LOG_CRITICAL, NOTICE::NOTICE_LOG_NOTICE})
      m_kit->m_log(level, "dropped");
    m_kit->m_log(NOTICE::NOTICE_LOG_FATAL, "fatal line");
    m_kit->m_progress(99.9);
    m_kit->m_progress(100.0);
    m_kit->m_progress(42.5);
    const std::string package = m_dir.File("package");  // no signature: 16101
    m_kit->m_completed(package);
    m_kit->m_failed();
    m_kit->m_finished(3);
    dialog->m_closeHandler();  // else the wait would last its 300 s
  }
  dialog->m_closeHandler = nullptr;
  std::vector<std::string> lines = TakeLines();
  EXPECT_EQ(Count(lines, "kit says"), 1);
  EXPECT_EQ(Count(lines, "dropped"), 0);
  EXPECT_EQ(Count(lines, "fatal line"), 1);
  EXPECT_EQ(Count(lines, "[update]Downloading  :99.9% package\n"), 1);
  EXPECT_EQ(Count(lines, "[update]Downloading  :100% package\n"), 1);
  EXPECT_EQ(Count(lines, "[update]Downloading  :42.5% package\n"), 1);
  EXPECT_EQ(Count(lines, "[update] Install pacakge[SDK] finish error :3 , \n"), 1);
  EXPECT_EQ(Count(lines, "[update] Download Failed [SDK]\n"), 1);
  EXPECT_EQ(Count(lines, "[update]download time out?exit update\n"), 0);
  const std::vector<std::string> calls = m_kit->Calls();
  // Guards the slice of three below; further calls, such as a stop, may follow them.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), (std::vector<std::string>{"params", "log", "start"}));
}

TEST_F(UpdateAdapter, ProgressPostsTheTruncatedPercent) {
  // Installed before the adapter starts to wait, so that the wait is measured on this clock.
  auto& clock = Platform::FakeClock::Install();
  StartWaiting();
  m_kit->m_progress(99.9);
  m_kit->m_progress(100.0);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  // 99.9 is cut to 99, not rounded to 100, so 100 is posted for a full download only.
  EXPECT_EQ(messages[0], std::make_pair(static_cast<UINT>(WM_SET_PROGRESS), static_cast<WPARAM>(99)));
  EXPECT_EQ(messages[1], std::make_pair(static_cast<UINT>(WM_SET_PROGRESS), static_cast<WPARAM>(100)));
  // No decision within 300 s: error 5 and one stop.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // Moved only once the waiting thread sleeps; an advance made earlier would not count towards its
  // wait.
  clock.Advance(UpdateSDKAdapter::kWaitMs);
  Join();
  EXPECT_EQ(Messages(), (std::vector<std::pair<UINT, WPARAM>>{{WM_SHOW_ERROR, 5}}));
  EXPECT_EQ(m_kit->Stops(), 1);
  const auto lines = TakeLines();
  EXPECT_EQ(Count(lines, "[update]download time out?exit update\n"), 1);
  // After the destructor: nothing.
  m_kit->m_progress(50.0);
  m_kit->m_failed();
  m_kit->m_log(NOTICE::NOTICE_LOG_ERROR, "late");
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(TakeLines().empty());
  Platform::FakeClock::Uninstall();
}

TEST_F(UpdateAdapter, AUserExitBeforeAnyReport) {
  // The close handler the adapter gives the window, called as its close
  // steps call it.
  auto dialog = std::make_unique<CInstallDlg>(INSTALL_DLG_TYPE_UPDATE);
  m_adapter = std::make_unique<UpdateSDKAdapter>(dialog.get());
  m_adapter->AttachWindow(m_window);
  m_adapter->Start();
  ASSERT_TRUE(dialog->m_closeHandler);
  m_waiter = std::thread([this] { m_adapter.reset(); });
  // May come before the waiting thread has begun to wait, so the exit has to be remembered until
  // then.
  dialog->m_closeHandler();
  Join();
  EXPECT_EQ(m_kit->Stops(), 1);
  m_kit->m_progress(10.0);  // late: nothing at all
  auto lines = TakeLines();
  EXPECT_EQ(Count(lines, "[update] user exit\n"), 1);
  EXPECT_EQ(Count(lines, "[update] SDKAdapter termination,exit update\n"), 1);
  // An exit posts nothing: the window is closing already and needs neither an error nor a close
  // request.
  EXPECT_TRUE(Messages().empty());
  dialog->m_closeHandler();  // a window closed after the adapter went
  // The exit was logged once already, and the handler must not reach into the destroyed adapter.
  EXPECT_TRUE(TakeLines().empty());
  dialog->m_closeHandler = nullptr;
}

TEST_F(UpdateAdapter, ReportsAfterTheExitOnlySaySo) {
  auto dialog = std::make_unique<CInstallDlg>(INSTALL_DLG_TYPE_UPDATE);
  {
    UpdateSDKAdapter adapter(dialog.get());
    adapter.AttachWindow(m_window);
    adapter.Start();
    // The exit is decided before the scope ends, so the destructor needs no second thread here and
    // returns without the 300-second wait.
    dialog->m_closeHandler();
    m_kit->m_progress(10.0);
    m_kit->m_completed(m_dir.File("package"));
    m_kit->m_failed();
  }
  auto lines = TakeLines();
  EXPECT_EQ(Count(lines, "[update] checked exit,callback termination\n"), 3);
  // A finished download still logs its path, but its signature is not looked at any more.
  EXPECT_EQ(Count(lines, "[update] Download package finish,path:" + m_dir.File("package") + "\n"), 1);
  for (const auto& line : lines) EXPECT_EQ(line.find("check sign"), std::string::npos) << line;
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(m_kit->Stops(), 1);
  dialog->m_closeHandler = nullptr;
}

class SignedUpdate : public UpdateAdapter {
 protected:
  void SetUp() override {
    // Comes first, because it sets the machine root that SetMachineText writes into.
    UpdateAdapter::SetUp();
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("naming the makers' CA in the machine registry needs root");
    SetMachineText(u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing", u"MakersCA",
                   Platform::FromNativePath(m_ca.CertFile()));
  }
  std::string Package(const std::string& name, const std::string& signer) {
    const std::string path = m_dir.File(name);
    testsupport::WriteFile(path, "package " + name);
    // Packages are signed under the same CA, so the tests differ in the signer's name alone.
    tstest::SigningCa::Sign(path, m_ca.Issue(signer));
    return path;
  }
  tstest::SigningCa m_ca;
};

TEST_F(SignedUpdate, AnAcceptedPackageClosesTheWindowAndTheKitGoesOn) {
  const std::string package = Package("KELMOInst.exe", "Tavvo Inc.");
  StartWaiting();
  m_kit->m_completed(package);
  // Returns without a clock being moved: the accepted package alone ends the wait.
  Join();
  EXPECT_EQ(Messages(), (std::vector<std::pair<UINT, WPARAM>>{{WM_CLOSE_INSTALL_DLG, 0}}));
  EXPECT_EQ(m_kit->Stops(), 0);
  auto lines = TakeLines();
  EXPECT_EQ(Count(lines, "[update] check sign successfully\n"), 1);
  EXPECT_EQ(Count(lines, "[update] SDKAdapter exit\n"), 1);
}

TEST_F(SignedUpdate, TheWindowClosedAfterTheAcceptedPackageReportsTheExitOnce) {
  // The window's close comes after the adapter has ended, as the close
  // message it posted is handled on the window's thread.
  const std::string package = Package("KELMOInst.exe", "Tavvo Inc.");
  auto dialog = std::make_unique<CInstallDlg>(INSTALL_DLG_TYPE_UPDATE);
  m_adapter = std::make_unique<UpdateSDKAdapter>(dialog.get());
  m_adapter->AttachWindow(m_window);
  m_adapter->Start();
  m_waiter = std::thread([this] { m_adapter.reset(); });
  m_kit->m_completed(package);
  Join();
  EXPECT_EQ(Messages(), (std::vector<std::pair<UINT, WPARAM>>{{WM_CLOSE_INSTALL_DLG, 0}}));
  // The first call logs the exit even though the adapter is gone; the second adds nothing.
  dialog->m_closeHandler();
  dialog->m_closeHandler();
  auto lines = TakeLines();
  EXPECT_EQ(Count(lines, "[update] SDKAdapter exit\n"), 1);
  EXPECT_EQ(Count(lines, "[update] user exit\n"), 1);
  // A late close leaves the kit running, since it may still be installing.
  EXPECT_EQ(m_kit->Stops(), 0);
}

TEST_F(SignedUpdate, AForeignSignerStopsTheKitAtOnce) {
  auto& clock = Platform::FakeClock::Install();
  // The same CA signs it, so the signer's name alone causes the refusal, 16103.
  const std::string package = Package("KELMOInst.exe", "Somebody Else Ltd.");
  StartWaiting();
  m_kit->m_completed(package);
  // The kit is stopped before it could install; the window shows error 7.
  EXPECT_EQ(m_kit->Stops(), 1);
  EXPECT_EQ(Messages(), (std::vector<std::pair<UINT, WPARAM>>{{WM_SHOW_ERROR, 7}}));
  auto lines = TakeLines();
  EXPECT_EQ(Count(lines, "[update] check sign error,code:16103,path:" + package + "\n"), 1);
  // Error 7 stays until the 300 s pass.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(UpdateSDKAdapter::kWaitMs);
  Join();
  EXPECT_EQ(Messages(), (std::vector<std::pair<UINT, WPARAM>>{{WM_SHOW_ERROR, 5}}));
  // One stop from the refusal and one from the timeout, 1 + 1 = 2.
  EXPECT_EQ(m_kit->Stops(), 2);
  Platform::FakeClock::Uninstall();
}

}  // namespace
