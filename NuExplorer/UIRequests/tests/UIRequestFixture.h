// The dispatcher tests' surroundings: the WARN lines, the main window and the
// tray home on a thread of their own, a counted sync pause, and the real hub
// on a private pipe with the dispatcher as its receiver of UI requests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/Window.h"
#include "pipe/OrbPipeServer.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"
#include "testsupport/Child.h"
#include "testsupport/FileWait.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace uirequest_test {

using namespace std::chrono_literals;

class WarnLines : public OrbLog::OrbLoggerInterface {
 public:
  static WarnLines& Get() {
    static WarnLines* sink = [] {
      auto* made = new WarnLines;
      g_orbLogSinks.Append(made);
      return made;
    }();
    return *sink;
  }
  // The WARN lines, each with the number of main-window messages seen when
  // it was written.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }
  void Trace(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Debug(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Info(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Warn(std::u16string_view t, std::u16string_view m, const std::source_location&) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(Platform::Utf16ToUtf8(t) + ": " + Platform::Utf16ToUtf8(m));
  }
  void Error(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Critical(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Flush() override {}

 private:
  WarnLines() : OrbLoggerInterface(0) {}
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// What a window received: message, parameters, and for the main window's
// 3927 the thread its callable ran on.
struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::string dialogTitle;  // of a 3153 request
  std::vector<std::string> warnsBefore;  // the WARN lines when a 3927 ran
};

// Windows on a thread of their own: the main window (3927 runs its callable
// there, 3153's request is kept) and the tray home with its web button.
class Windows {
 public:
  Windows() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_thread = std::thread([this] { Run(); });
    m_changed.wait(guard, [&] { return m_home != nullptr; });
  }
  ~Windows() {
    PostMessageW(m_main, kQuit, 0, 0);
    m_thread.join();
  }
  HWND Main() const { return m_main; }
  HWND Home() const { return m_home; }
  HWND WebButton() const { return m_button; }
  std::thread::id Thread() const { return m_thread.get_id(); }
  // Waits until `count` messages arrived, then a moment's quiet is not
  // waited for: callers check what arrived before a later marker.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, 20s, [&] { return m_received.size() >= count; });
  }
  std::vector<Received> Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_received, {});
  }

 private:
  static constexpr UINT kQuit = WM_USER + 999;
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Windows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || (message < WM_USER && message != WM_COMMAND)) return DefWindowProcW(window, message, wParam, lParam);
    if (message == kQuit) {
      PostQuitMessage(0);
      return 0;
    }
    Received got{message, wParam, lParam, {}, {}};
    if (message == WM_NCM_RUN_ON_UI_THREAD) {
      got.warnsBefore = WarnLines::Get().Lines();
      std::unique_ptr<std::function<int()>> callable(reinterpret_cast<std::function<int()>*>(wParam));
      if (*callable) (*callable)();
    }
    if (message == WM_NCM_MESSAGE_DLG) {
      std::unique_ptr<MessageDlgRequest> request(reinterpret_cast<MessageDlgRequest*>(wParam));
      got.dialogTitle = Platform::Utf16ToUtf8(request->title.View());
    }
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_received.push_back(got);
    self->m_changed.notify_all();
    return 0;
  }
  HWND Make(HWND parent, int id) {
    HWND window = CreateWindowExW(0, u"KdUIRequestWindow", nullptr, parent && parent != HWND_MESSAGE ? WS_CHILD : 0,
                                  0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                                  nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return window;
  }
  void Run() {
    static const ATOM registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Windows::Proc;
      wc.lpszClassName = u"KdUIRequestWindow";
      return RegisterClassExW(&wc);
    }();
    (void)registered;
    HWND main = Make(HWND_MESSAGE, 0);
    HWND home = Make(nullptr, 0);
    HWND button = Make(home, kTrayHomeWebButton);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_main = main;
      m_button = button;
      m_home = home;
    }
    m_changed.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(home);
    DestroyWindow(main);
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  HWND m_main = nullptr, m_home = nullptr, m_button = nullptr;
  std::vector<Received> m_received;
  std::thread m_thread;
};

// The sync pause, counted.
class PauseCounter : public MainWindowServices {
 public:
  bool AddMainJob(std::function<void()> job) override {
    job();
    return true;
  }
  void WaitMainJobQueueIdle() override {}
  bool AttachSyncFoldersAsync(CAccount*) override { return true; }
  void DetachSyncFolders(CAccount*) override {}
  void ReleaseSyncDatabases(CAccount*) override {}
  bool OfferSyncMigration(const CAccountData&) override { return false; }
  bool IsSyncPaused() override { return false; }
  void SyncStop() override { ++stops; }
  void SyncRestart() override { ++restarts; }
  bool ToastsSupported() override { return false; }
  void ClearToasts() override {}
  void StartUpdateNoticeWork() override {}
  std::atomic<int> stops{0}, restarts{0};
};

// The real hub on a private pipe with the dispatcher as its UI receiver; the
// test program itself is the program folder's KelmoDrive_UI, so its client
// is admitted under that name.
class UIRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    WarnLines::Get().Clear();
    std::filesystem::create_symlink(UIProgram(), m_programs.File("KelmoDrive_UI"));
    const CString folder(Platform::FromNativePath(m_programs.Path()).c_str());
    NuUtility::SetMainWindow(m_windows.Main());
    MainWindow::SetServices(&m_services);
    MainWindow::SetForcedUpdateInProgress(false);
    m_ui = std::make_unique<CUIManager>(folder);
    ExplorerManagerOptions options;
    options.programFolder = folder;
    m_hub = std::make_unique<CExplorerManager>(std::move(options));
    m_hub->SetClientHomeWindow(m_windows.Home());
    m_dispatcher = std::make_unique<UIRequestDispatcher>(*m_hub, *m_ui);
    ExplorerManagerReceivers receivers;
    receivers.uiRequest = [this](UINT32 command, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload) {
      m_dispatcher->HandleUIRequest(command, session, payload);
    };
    m_hub->SetReceivers(std::move(receivers));
    m_hub->SetPipe();
    ASSERT_EQ(m_hub->PipeStartResult(), 0u);
    ASSERT_EQ(m_client.Connect(kMainPipeName, u"TAVVO_KELMO_DRIVE_UI", 10000, nullptr), 0u);
  }
  // What the program folder's KelmoDrive_UI is: this program by default.
  virtual std::string UIProgram() { return testsupport::SelfExe(); }
  void TearDown() override {
    m_client.Close();
    m_hub.reset();
    m_dispatcher.reset();
    m_ui.reset();
    MainWindow::SetServices(nullptr);
    MainWindow::SetForcedUpdateInProgress(false);
    NuUtility::SetMainWindow(nullptr);
  }
  void Send(const std::string& text) {
    ASSERT_EQ(m_client.m_channel.Send(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()),
                                      OrbPipe::kFrameKindData, ++m_command),
              0u);
  }
  // Sends the requests, then a marker ("restartExplorer": one 3152 to the
  // main window) and returns what arrived before the marker.
  std::vector<Received> Through(const std::vector<std::string>& requests) {
    for (const std::string& request : requests) Send(request);
    Send(R"({"action":"restartExplorer"})");
    std::vector<Received> got;
    for (;;) {
      EXPECT_TRUE(m_windows.WaitFor(1)) << "the marker arrives";
      for (const Received& one : m_windows.Take()) {
        if (one.message == WM_NCM_RESTART_APP) return got;
        got.push_back(one);
      }
      if (::testing::Test::HasFailure()) return got;
    }
  }

  // The private runtime folder is named before the windows start threads
  // that read the environment: setenv beside a getenv may crash.
  struct RuntimeFolder {
    testsupport::TempDir dir{"kd-uireq-run"};
    RuntimeFolder() {
      ::chmod(dir.Path().c_str(), 0700);
      ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    }
  };
  RuntimeFolder m_runtime;
  testsupport::TempDir m_programs{"kd-uireq-programs"};
  Windows m_windows;
  PauseCounter m_services;
  std::unique_ptr<CUIManager> m_ui;
  std::unique_ptr<CExplorerManager> m_hub;
  std::unique_ptr<UIRequestDispatcher> m_dispatcher;
  OrbPipe::PipeClient m_client;
  UINT32 m_command = 0;
};

}  // namespace uirequest_test
