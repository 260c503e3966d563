// The hub's surroundings in a test: a runtime folder of the test's own for
// the pipes, a program folder with the companions as links to this test
// program, the company drive over the test server as the active account's,
// a message-only window registered as the main window, the main job queue,
// and clients on the main pipe in this process.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/tests/DriveOnlyAccount.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/LoginURIScheme.h"
#include "NuExplorer/ExplorerManager/ShellMessages/tests/ArchiveBytes.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "OrbCommon/Profile.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Win32/PathMap.h"
#include "pipe/PipeClient.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace hub_test {

using namespace shell_test;

// Every record of the program's log, kept with a lock.
using LogRecords = ProgramLogLines;

// A message-only window on a thread of its own, standing in for the main
// window: counts its private messages and keeps the login records.
class MainWindowStandIn {
 public:
  MainWindowStandIn() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_thread = std::thread([this] { Run(); });
    m_changed.wait(guard, [&] { return m_hwnd != nullptr; });
  }
  ~MainWindowStandIn() {
    PostMessageW(m_hwnd, kQuit, 0, 0);
    m_thread.join();
  }
  HWND Hwnd() const { return m_hwnd; }
  int Count(UINT message) {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (UINT m : m_messages) n += m == message;
    return n;
  }
  bool WaitFor(UINT message, int count, int ms = 20000) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
      int n = 0;
      for (UINT m : m_messages) n += m == message;
      return n >= count;
    });
  }
  std::vector<LoginURISchemeInfo> Logins() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_logins;
  }

 private:
  static constexpr UINT kQuit = WM_USER + 999;
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<MainWindowStandIn*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || message < WM_USER) return DefWindowProcW(window, message, wParam, lParam);
    if (message == kQuit) {
      PostQuitMessage(0);
      return 0;
    }
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_messages.push_back(message);
    if (message == kLoginURISchemeMessage) {
      std::unique_ptr<LoginURISchemeInfo> record(reinterpret_cast<LoginURISchemeInfo*>(wParam));
      self->m_logins.push_back(*record);
    }
    self->m_changed.notify_all();
    return 0;
  }
  void Run() {
    static const ATOM registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &MainWindowStandIn::Proc;
      wc.lpszClassName = u"KdHubMainWindow";
      return RegisterClassExW(&wc);
    }();
    (void)registered;
    HWND hwnd = CreateWindowExW(0, u"KdHubMainWindow", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_hwnd = hwnd;
    }
    m_changed.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(hwnd);
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  HWND m_hwnd = nullptr;
  std::vector<UINT> m_messages;
  std::vector<LoginURISchemeInfo> m_logins;
  std::thread m_thread;
};

// The main job queue: jobs run at once on the caller's thread while it runs.
class MainJobs : public MainWindowServices {
 public:
  bool AddMainJob(std::function<void()> job) override {
    if (!running) return false;
    ++queued;
    job();
    return true;
  }
  void WaitMainJobQueueIdle() override {}
  bool AttachSyncFoldersAsync(CAccount*) override { return false; }
  void DetachSyncFolders(CAccount*) override {}
  void ReleaseSyncDatabases(CAccount*) override {}
  bool OfferSyncMigration(const CAccountData&) override { return false; }
  bool IsSyncPaused() override { return false; }
  void SyncStop() override {}
  void SyncRestart() override {}
  bool ToastsSupported() override { return false; }
  void ClearToasts() override {}
  void StartUpdateNoticeWork() override {}

  std::atomic<bool> running{true};
  std::atomic<int> queued{0};
};

using DriveAccount = DriveOnlyAccount;

// A count that tests wait for.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_count;
    m_changed.notify_all();
  }
  int Get() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
  }
  bool WaitFor(int count, int ms = 20000) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_count >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_count = 0;
};

// A raw client end of the main pipe; while every instance is busy it
// waits for a free one, as a client of a named pipe must.
inline HANDLE OpenMainPipe() {
  constexpr char16_t kPath[] = u"\\\\.\\pipe\\TavvoKelmoDriveMain";
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 20 && pipe == INVALID_HANDLE_VALUE; ++tries) {
    pipe = CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
    WaitNamedPipeW(kPath, 5000);
  }
  return pipe;
}

// A frame as a client sends it.
inline Bytes Frame(UINT32 kind, UINT32 command, const Bytes& payload) {
  return OrbPipe::BuildFrame(payload.data(), static_cast<UINT32>(payload.size()), kind, command, 1, nullptr, false);
}
inline Bytes Hello(std::u16string_view name) { return Frame(OrbPipe::kFrameKindHello, 0, OrbPipe::HelloPayload(name)); }

inline std::string SelfExe() { return testsupport::SelfExe(); }
inline std::string RealSelfExe() {
  char resolved[PATH_MAX];
  return ::realpath(SelfExe().c_str(), resolved) ? std::string(resolved) : std::string();
}

// A copy of this program in a folder of its own: a foreign program.
inline const std::string& ForeignCopy() {
  static const std::string copy = [] {
    static testsupport::TempDir dir("kd-hub-foreign");
    const std::string path = dir.Path() + "/KelmoDriveExplorer";
    std::filesystem::copy_file(SelfExe(), path);
    ::chmod(path.c_str(), 0755);
    return path;
  }();
  return copy;
}

class HubTest : public DriveOps {
 protected:
  static constexpr char16_t kMount[] = u"W:";

  void SetUp() override {
    LogRecords::Get().Clear();
    m_runtime = std::make_unique<testsupport::TempDir>("kd-hub-run");
    ::chmod(m_runtime->Path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", m_runtime->Path().c_str(), 1);
    m_programs = std::make_unique<testsupport::TempDir>("kd-hub-programs");
    for (const char* name : {"KelmoDrive_UI", "KelmoDriveShellHost"})
      std::filesystem::create_symlink(SelfExe(), m_programs->Path() + "/" + name);
    WriteIni(u"IPC", u"ShellHostPrograms", u"");  // the default
    Start(Seed());
    m_drive->m_strDriveLetter = kMount;
    m_drive->m_strMountingPoint = kMount;
    m_account = std::make_unique<DriveAccount>(m_drive.release());
    NuUtility::SetMainWindow(m_window.Hwnd());
    MainWindow::SetServices(&m_jobs);
    MainWindow::SetExiting(false);
    ExplorerManagerOptions options;
    options.programFolder = CString(Platform::FromNativePath(m_programs->Path()).c_str());
    options.activeDrive = [this] { return m_noActiveDrive ? CDriveHold() : CDriveHold(m_account.get()); };
    options.aroundItems = [this](CDrive&, const CString& path, int count) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_aroundCalls.emplace_back(path, count);
      return std::vector<CString>{u"W:\\My Drive\\b.jpg", u"W:\\My Drive\\c.jpg"};
    };
    m_manager = std::make_unique<CExplorerManager>(std::move(options));
    m_manager->SetPipe();
    ASSERT_EQ(m_manager->PipeStartResult(), 0u);
    ASSERT_TRUE(WaitNamedPipeW(u"\\\\.\\pipe\\TavvoKelmoDriveMain", 10000));
  }
  void TearDown() override {
    m_manager.reset();
    MainWindow::SetServices(nullptr);
    MainWindow::SetExiting(false);
    NuUtility::SetMainWindow(nullptr);
    m_account.reset();
    DriveOps::TearDown();
  }

  virtual tstest::json Seed() {
    return tstest::json::parse(R"({"myDrive":[{"name":"Docs","children":[{"name":"a.txt","content":"abc"}]}]})");
  }
  static void WriteIni(const char16_t* section, const char16_t* key, const char16_t* value) {
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), section, key, value));
  }
  CDrive* Drive() { return m_account->GetDrive(); }

  // A company-drive node with its node data at the in-drive path.
  CKelmoDriveNodeData* AddNode(const CString& path, std::uint32_t type) {
    CNode* node = new CNode(path, Drive());
    node->m_Type = type;
    auto* data = new CKelmoDriveNodeData(node);
    node->m_pNodeData = data;
    Drive()->m_NodeMap.SetAt(path, node);
    return data;
  }

  // One request on a session of its own and its reply's payload; empty
  // when none came within the time.
  Bytes Ask(std::u16string_view client, const Bytes& payload, UINT32 timeoutMs = 10000) {
    OrbPipe::PipeClient pipe;
    if (pipe.Connect(kMainPipeName, std::u16string(client), 10000, nullptr) != 0) return {};
    BYTE* reply = nullptr;
    UINT32 length = 0;
    Bytes out;
    if (pipe.Transact(payload.data(), static_cast<UINT32>(payload.size()), &reply, &length, timeoutMs) == 0) {
      out.assign(reply, reply + length);
      ::operator delete(reply);
    }
    pipe.Close();
    return out;
  }
  // Whether a frame is left unanswered: a second frame on the same session
  // is answered, and the first one's reply, which would have come before
  // it, never did.
  bool Unanswered(std::u16string_view client, const Bytes& payload, const Bytes& answeredPayload) {
    OrbPipe::PipeClient pipe;
    if (pipe.Connect(kMainPipeName, std::u16string(client), 10000, nullptr) != 0) return false;
    HANDLE first = nullptr;
    if (pipe.SendRequest(payload.data(), static_cast<UINT32>(payload.size()), &first) != 0) return false;
    BYTE* reply = nullptr;
    UINT32 length = 0;
    const bool second =
        pipe.Transact(answeredPayload.data(), static_cast<UINT32>(answeredPayload.size()), &reply, &length, 10000) == 0;
    if (second) ::operator delete(reply);
    const bool firstAnswered = WaitForSingleObject(first, 0) == WAIT_OBJECT_0;
    pipe.Close();
    return second && !firstAnswered;
  }

  // Connects as `client`, sends one frame and goes.
  static void SendOnly(std::u16string_view client, const Bytes& payload) {
    HANDLE pipe = OpenMainPipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const Bytes stream = Cat(Hello(client), Frame(OrbPipe::kFrameKindData, 3, payload));
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(pipe, stream.data(), static_cast<DWORD>(stream.size()), &n, nullptr));
    CloseHandle(pipe);
  }

  // Connects as `client`, sends one frame, and reads one reply frame or
  // until the server ends the session (a dropped client): the bytes read.
  Bytes Exchange(std::u16string_view client, const Bytes& payload) {
    HANDLE pipe = OpenMainPipe();
    if (pipe == INVALID_HANDLE_VALUE) return {};
    Bytes stream = Cat(Hello(client), Frame(OrbPipe::kFrameKindData, 3, payload));
    DWORD n = 0;
    WriteFile(pipe, stream.data(), static_cast<DWORD>(stream.size()), &n, nullptr);
    Bytes got;
    BYTE buffer[4096];
    while (!(got.size() >= OrbPipe::kFrameHeaderSize &&
             got.size() >= OrbPipe::kFrameHeaderSize + OrbPipe::ReadFrameHeader(got.data()).length)) {
      if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    CloseHandle(pipe);
    return got;
  }

  std::unique_ptr<testsupport::TempDir> m_runtime;
  std::unique_ptr<testsupport::TempDir> m_programs;
  MainWindowStandIn m_window;
  MainJobs m_jobs;
  std::unique_ptr<DriveAccount> m_account;
  std::unique_ptr<CExplorerManager> m_manager;
  bool m_noActiveDrive = false;
  std::mutex m_lock;
  std::vector<std::pair<CString, int>> m_aroundCalls;
};

}  // namespace hub_test
