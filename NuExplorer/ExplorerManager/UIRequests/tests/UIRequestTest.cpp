/*
 * Drives user-interface requests through the real pipe, hub and dispatcher and watches their
 * effects. A test sends JSON text from a pipe client; the hub passes the payload to the
 * dispatcher, and the outcome shows up as messages to test windows, calls counted by PauseCounter
 * or lines caught by WarnLines. Since requests are handled on other threads, Through sends a
 * marker last and returns what the windows received before it. Later tests serve the
 * user-interface program's pipe themselves or start the real program with a script, to follow
 * dialog answers back to their callables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/UIRequests/UIRequestDispatcher.h"
#include "NuExplorer/UIManager/UIManager.h"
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

namespace {

using namespace std::chrono_literals;

class WarnLines : public OrbLog::OrbLoggerInterface {
 public:
  static WarnLines& Get() {
    // Made and registered once, on first use. Nothing here removes it from the sink list, so it
    // gathers lines across tests until Clear is called.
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
    // Returns a copy under the lock, because lines can be written from another thread meanwhile.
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
    // Joins target and text, which gives lines such as "UI: User clicked Quit from TrayHome" to
    // compare with.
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
  // For a callable or a dialog request this is the address of an object that Proc has already
  // deleted, so it must not be followed.
  WPARAM wParam;
  LPARAM lParam;
  std::string dialogTitle;  // of a 3153 request
  std::vector<std::string> warnsBefore;  // the WARN lines when a 3927 ran
};

// Windows on a thread of their own: the main window (3927 runs its callable
// there, 3153's request is kept) and the tray home with its web button.
class Windows {
 public:
  // Starts the thread and waits until Run has published the windows. The lock is held from before
  // the start, so Run can't publish before this thread is waiting.
  Windows() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_thread = std::thread([this] { Run(); });
    m_changed.wait(guard, [&] { return m_home != nullptr; });
  }
  // The quit message makes the loop in Run end, so that the windows are destroyed on the thread
  // that made them. The join must come before the members go away.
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
    // The count is of messages since the last Take, and the wait gives up after 20 seconds.
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, 20s, [&] { return m_received.size() >= count; });
  }
  std::vector<Received> Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Empties the list as well, so each message is handed out once.
    return std::exchange(m_received, {});
  }

 private:
  // Lies above WM_USER, so Proc sees it, but it is handled before anything is recorded.
  static constexpr UINT kQuit = WM_USER + 999;
  // Records WM_COMMAND and everything from WM_USER up; other messages go to the default handling.
  // So do those that arrive during creation, before Make has stored the object pointer.
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Windows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || (message < WM_USER && message != WM_COMMAND)) return DefWindowProcW(window, message, wParam, lParam);
    if (message == kQuit) {
      PostQuitMessage(0);
      return 0;
    }
    Received got{message, wParam, lParam, {}, {}};
    if (message == WM_NCM_RUN_ON_UI_THREAD) {
      // Taken before the callable runs, so a test can prove that a line was logged first and not
      // by the callable.
      got.warnsBefore = WarnLines::Get().Lines();
      // The sender gave up ownership, so the callable is deleted here. It runs before the message
      // is recorded and without m_lock, so whoever sees the message in Take knows the call has
      // finished.
      std::unique_ptr<std::function<int()>> callable(reinterpret_cast<std::function<int()>*>(wParam));
      if (*callable) (*callable)();
    }
    if (message == WM_NCM_MESSAGE_DLG) {
      // The request is deleted at the end of this block; only its title is copied out.
      std::unique_ptr<MessageDlgRequest> request(reinterpret_cast<MessageDlgRequest*>(wParam));
      got.dialogTitle = Platform::Utf16ToUtf8(request->title.View());
    }
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_received.push_back(got);
    self->m_changed.notify_all();
    return 0;
  }
  // Makes a child only when there is a real parent window. For a child the menu argument is its
  // control id, which is how the web button gets kTrayHomeWebButton.
  HWND Make(HWND parent, int id) {
    HWND window = CreateWindowExW(0, u"KdUIRequestWindow", nullptr, parent && parent != HWND_MESSAGE ? WS_CHILD : 0,
                                  0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                                  nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return window;
  }
  void Run() {
    // Static, because each test makes its own Windows object while a class name can be registered
    // only once in a process.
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
      // All three handles are set under one lock, so the constructor, which waits for m_home,
      // finds the other two as well.
      std::lock_guard<std::mutex> guard(m_lock);
      m_main = main;
      m_button = button;
      m_home = home;
    }
    m_changed.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    // Destroys the web button too, since it is a child of this window.
    DestroyWindow(home);
    DestroyWindow(main);
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  // Written once, before the constructor returns, which is why the getters read them without the
  // lock.
  HWND m_main = nullptr, m_home = nullptr, m_button = nullptr;
  std::vector<Received> m_received;
  std::thread m_thread;
};

// The sync pause, counted.
class PauseCounter : public MainWindowServices {
 public:
  // Runs the job at once on the calling thread; there is no queue.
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
  // Atomic because the test reads them on its own thread while requests may be handled on another.
  std::atomic<int> stops{0}, restarts{0};
};

// The real hub on a private pipe with the dispatcher as its UI receiver; the
// test program itself is the program folder's KelmoDrive_UI, so its client
// is admitted under that name.
class UIRequests : public ::testing::Test {
 protected:
  // The order matters: runtime directory and program link first, then the main window and
  // services, then the hub with its receivers, and the client last. Receivers are set before
  // SetPipe so that no request can arrive without one.
  void SetUp() override {
    // The sink outlives each test, so lines from an earlier one are dropped.
    WarnLines::Get().Clear();
    ::chmod(m_runtime.Path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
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
    // Looks up m_dispatcher at each call, so the dispatcher must exist for as long as the hub can
    // deliver requests.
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
  // The hub goes before the dispatcher because its receiver calls the dispatcher, and the UI
  // manager goes last of the three because the dispatcher was given a reference to it.
  void TearDown() override {
    m_client.Close();
    m_hub.reset();
    m_dispatcher.reset();
    m_ui.reset();
    MainWindow::SetServices(nullptr);
    MainWindow::SetForcedUpdateInProgress(false);
    NuUtility::SetMainWindow(nullptr);
  }
  // Sends the bytes without a terminator, so the frame length alone marks the end. Each request
  // gets the next command number, starting with 1.
  void Send(const std::string& text) {
    ASSERT_EQ(m_client.m_channel.Send(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()),
                                      OrbPipe::kFrameKindData, ++m_command),
              0u);
  }
  // Sends the requests, then a marker ("restartExplorer": one 3152 to the
  // main window) and returns what arrived before the marker.
  std::vector<Received> Through(const std::vector<std::string>& requests) {
    // All requests and the marker use one session, and the method relies on their being handled in
    // the order sent.
    for (const std::string& request : requests) Send(request);
    Send(R"({"action":"restartExplorer"})");
    std::vector<Received> got;
    // Messages may come in several batches, so batches are taken until one has the marker.
    // Anything after the marker in that batch is dropped.
    for (;;) {
      EXPECT_TRUE(m_windows.WaitFor(1)) << "the marker arrives";
      for (const Received& one : m_windows.Take()) {
        if (one.message == WM_NCM_RESTART_APP) return got;
        got.push_back(one);
      }
      // Without this a marker that never arrives would keep the loop going for ever. Any failure
      // already recorded in the test ends the loop after one batch, too.
      if (::testing::Test::HasFailure()) return got;
    }
  }

  testsupport::TempDir m_runtime{"kd-uireq-run"};
  testsupport::TempDir m_programs{"kd-uireq-programs"};
  // Declared before the hub and dispatcher, so the windows are built earlier and destroyed later
  // than those that post to them.
  Windows m_windows;
  PauseCounter m_services;
  std::unique_ptr<CUIManager> m_ui;
  std::unique_ptr<CExplorerManager> m_hub;
  std::unique_ptr<UIRequestDispatcher> m_dispatcher;
  OrbPipe::PipeClient m_client;
  UINT32 m_command = 0;
};

TEST_F(UIRequests, BadRequestsDoNothingAndTheSessionServesTheNext) {
  // The NUL is appended as a character, so it is part of the string's size and the text behind it
  // is really sent.
  const std::string withNul = std::string(R"({"action":"openSettingsDialog"})") + '\0' + "garbage";
  // None of these may reach a window. The cases share one client that is not reconnected, so each
  // marker that arrives also proves that the session survived the bad request before it.
  struct Case {
    const char* what;
    std::string payload;
  } cases[] = {
      {"an array", R"([{"action":"openSettingsDialog"}])"},
      {"null", "null"},
      {"an empty object", "{}"},
      {"not JSON", "action=logout"},
      {"trailing bytes", R"({"action":"openSettingsDialog"} x)"},
      {"a wrong-case action", R"({"action":"OpenSettingsDialog"})"},
      {"a numeric action", R"({"action":216})"},
      {"no UnusedCallbackId", R"({"action":"executeMessageDlgCallback","detail":{"CallbackId":"1"}})"},
      {"DoModal as a number", R"({"action":"blockAllWindows","detail":{"DoModal":1}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Through({c.payload}).empty());
  }
  // Text after a NUL is not read; white space after the object is allowed.
  for (const std::string& payload : {withNul, std::string(R"({"action":"openSettingsDialog"} )" "\n")}) {
    // The NUL case must act like the clean request: one settings command, with the garbage
    // ignored.
    const std::vector<Received> got = Through({payload});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_COMMAND);
    EXPECT_EQ(got[0].wParam, kTrayHomeSettings);
  }
  // No case may have touched the sync pause either.
  EXPECT_EQ(m_services.stops + m_services.restarts, 0);
}

// Checks each action by the single window message it causes. Exactly one message is expected each
// time, so an extra post fails the test as much as a wrong one.
TEST_F(UIRequests, ApplicationRowsPostExactlyTheirMessages) {
  struct Case {
    const char* action;
    UINT message;
    WPARAM wParam;
  } cases[] = {
      {"openLoginDialog", WM_COMMAND, kTrayHomeSignIn},
      {"openSettingsDialog", WM_COMMAND, kTrayHomeSettings},
      {"openSyncSettingsDialog", WM_COMMAND, kTrayHomeSyncSettings},
      {"openVersionInformationDialog", WM_COMMAND, kTrayHomeVersionInformation},
      {"logout", WM_COMMAND, kTrayHomeSignOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const std::vector<Received> got = Through({nlohmann::json{{"action", c.action}}.dump()});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, c.message);
    EXPECT_EQ(got[0].wParam, c.wParam);
  }
  // The web button as a click: its id and its window.
  std::vector<Received> got = Through({R"({"action":"gotoWeb"})"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(kTrayHomeWebButton));
  EXPECT_EQ(got[0].lParam, reinterpret_cast<LPARAM>(m_windows.WebButton()));
  // Without this the comparison above would also hold if the button were missing and both sides
  // were null.
  ASSERT_NE(m_windows.WebButton(), nullptr);

  // A pending forced update: the message dialog instead of the sign-in.
  MainWindow::SetForcedUpdateInProgress(true);
  got = Through({R"({"action":"openLoginDialog"})"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_NCM_MESSAGE_DLG);
  EXPECT_EQ(got[0].dialogTitle, "Hybrid_logout_forcedlogout");

  // Quit: the WARN line is written before the exit call reaches the window.
  WarnLines::Get().Clear();
  got = Through({R"({"action":"quitProgram"})"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_NCM_RUN_ON_UI_THREAD);
  // Refers into got, so got must not be assigned again while this is in use.
  const std::vector<std::string>& warns = got[0].warnsBefore;
  EXPECT_NE(std::find(warns.begin(), warns.end(), "UI: User clicked Quit from TrayHome"), warns.end());

  EXPECT_TRUE(Through({R"({"action":"pauseSync"})", R"({"action":"resumeSync"})",
                       R"({"action":"pauseSync"})"})
                  .empty());
  // Pause, resume, pause gives two stops and one restart. The marker came back after the third
  // request, so the counts are final here.
  EXPECT_EQ(m_services.stops, 2);
  EXPECT_EQ(m_services.restarts, 1);
}

TEST_F(UIRequests, WithoutTheTrayHomeItsRowsDoNothing) {
  // Undoes what SetUp set. The marker still works because it goes to the main window and not to
  // the tray home.
  m_hub->SetClientHomeWindow(nullptr);
  EXPECT_TRUE(Through({R"({"action":"openSettingsDialog"})", R"({"action":"gotoWeb"})"}).empty());
}

// The user-interface program's pipe served in this process, which is the
// program folder's KelmoDrive_UI: its messages, kept.
class UIPipe {
 public:
  // Keeps each payload as parsed JSON, in order of arrival, and wakes WaitFor.
  UIPipe() {
    m_server.Start(
        kUIProgramPipeName,
        [this](UINT32, std::u16string_view, OrbPipe::OverlappedSession*, std::span<const BYTE> payload) {
          std::lock_guard<std::mutex> guard(m_lock);
          m_messages.push_back(nlohmann::json::parse(std::string(payload.begin(), payload.end())));
          m_changed.notify_all();
        },
        nullptr, nullptr);
  }
  // Stops the server while the list and lock its handler uses still exist. As the first member,
  // m_server would otherwise be destroyed after them.
  ~UIPipe() { m_server.Stop(); }
  // Counts from 1 and leaves the messages in place: WaitFor(2) returns the second one, even if
  // more have come. After 20 seconds it records a failure and returns a null value.
  nlohmann::json WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    EXPECT_TRUE(m_changed.wait_for(guard, 20s, [&] { return m_messages.size() >= count; }));
    return m_messages.size() >= count ? m_messages[count - 1] : nlohmann::json();
  }

 private:
  OrbPipe::OrbPipeServer m_server;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<nlohmann::json> m_messages;
};

// Shows two dialogs, checks the requests they send to the user-interface pipe, then answers them
// as that program would. The first answer uses up both callables of its dialog, and the other
// dialog's pair is untouched.
TEST_F(UIRequests, MessageDialogAnswersRunTheChosenCallableOnceOnTheMainWindowsThread) {
  UIPipe pipe;
  std::mutex lock;
  std::vector<std::pair<std::string, std::thread::id>> ran;
  // Makes a callable that notes its name and its thread. The name is copied, while the list and
  // lock are shared with the test and must outlive the callable.
  auto record = [&](std::string what) {
    return [&, what] {
      std::lock_guard<std::mutex> guard(lock);
      ran.emplace_back(what, std::this_thread::get_id());
    };
  };
  m_ui->ShowMessageDlg(u"alert_upload_limit_capa", u"", false, 2, 0, record("ok 1"), record("cancel 1"),
                       m_windows.Main());
  // Differs from the first dialog in title, content, modality and owner, so the checks below can
  // tell which argument lands in which field.
  m_ui->ShowMessageDlg(u"\ud55c", u"alert_select_fld_root", true, 2, 0, record("ok 2"), record("cancel 2"), nullptr);
  const nlohmann::json first = pipe.WaitFor(1);
  const nlohmann::json second = pipe.WaitFor(2);
  // Stops the test here if the message is missing or of another kind, before its details are read.
  ASSERT_EQ(first.value("action", ""), "showMessageDlg");
  const nlohmann::json& a = first["detail"];
  const nlohmann::json& b = second["detail"];
  EXPECT_EQ(a["Title"], "alert_upload_limit_capa");
  EXPECT_EQ(a["Style"], 2);
  EXPECT_EQ(a["Type"], 0);
  EXPECT_EQ(a["IsModal"], false);
  // The window handle travels as decimal text, and no owner as "0".
  EXPECT_EQ(a["OwnerHwnd"], std::to_string(reinterpret_cast<std::uintptr_t>(m_windows.Main())));
  EXPECT_EQ(b["OwnerHwnd"], "0");
  EXPECT_EQ(b["Content"], "alert_select_fld_root");
  // U+D55C in UTF-8 is ED 95 9C.
  EXPECT_EQ(b["Title"], "\xED\x95\x9C");
  EXPECT_EQ(b["IsModal"], true);
  // A set drops duplicates, so four entries mean that no id is shared within a dialog or between
  // the two.
  const std::set<std::string> ids{a["OkCommandId"], a["CancelCommandId"], b["OkCommandId"], b["CancelCommandId"]};
  EXPECT_EQ(ids.size(), 4u);

  // An answer names both ids, the chosen one and the one to discard.
  auto answer = [&](const nlohmann::json& chosen, const nlohmann::json& unused) {
    return nlohmann::json{{"action", "executeMessageDlgCallback"},
                          {"detail", {{"CallbackId", chosen}, {"UnusedCallbackId", unused}}}}
        .dump();
  };
  // OK of the first, repeated, then its Cancel: the OK callable runs once.
  const std::vector<Received> got = Through({answer(a["OkCommandId"], a["CancelCommandId"]),
                                             answer(a["OkCommandId"], a["CancelCommandId"]),
                                             answer(a["CancelCommandId"], a["OkCommandId"])});
  // The repeated OK and the late Cancel still post a call to the main window, but those calls find
  // nothing left to run, as the check of ran shows.
  EXPECT_EQ(got.size(), 3u) << "each answer posts one call";
  {
    // Held only inside this block. The next answer runs a callable that needs the same lock on the
    // window thread, so holding it longer would block that thread.
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].first, "ok 1");
    EXPECT_EQ(ran[0].second, m_windows.Thread());
  }
  // The second dialog's pair is still there.
  Through({answer(b["CancelCommandId"], b["OkCommandId"])});
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1].first, "cancel 2");
}

// The real KelmoDrive_UI, started by the UI manager in its job, runs a
// script against the real hub and dispatcher.
class ScriptedUIProgram : public UIRequests {
 protected:
  std::string UIProgram() override { return KD_UI_PROGRAM; }
  // The record's lines once one of them contains `text`.
  std::vector<std::string> RecordUntil(const std::string& record, const std::string& text) {
    // Waits for the files record.1, record.2 and so on, one in each pass, and then reads the whole
    // record again. If the next numbered file does not come in time, the result is empty.
    for (int line = 1;; ++line) {
      if (!testsupport::WaitForFile(record + "." + std::to_string(line))) return {};
      std::istringstream in(testsupport::ReadFile(record));
      std::vector<std::string> lines;
      bool found = false;
      for (std::string one; std::getline(in, one);) {
        found = found || one.find(text) != std::string::npos;
        lines.push_back(one);
      }
      if (found) return lines;
    }
  }
};

// The script asks for the upload status three times, once right after sending an array, which is
// no valid request, and once after answering a dialog with OK. The test checks the callable on
// this side and the replies in the program's record.
TEST_F(ScriptedUIProgram, RequestsAreAnsweredOnTheSessionAndADialogAnswerRunsItsCallable) {
  m_client.Close();  // the program's own session is the one under test
  const std::string script = m_runtime.File("script.jsonl");
  const std::string record = m_runtime.File("record.jsonl");
  ASSERT_TRUE(testsupport::WriteFile(script, R"({"request":{"action":"getUploadStatus"}}
{"send":"[1,2]"}
{"request":{"action":"getUploadStatus"}}
{"await":"showMessageDlg"}
{"answer":"ok"}
{"request":{"action":"getUploadStatus"}}
)"));
  // Set before the program starts, so that it inherits both variables.
  testsupport::ScopedEnv scriptVariable("KD_UI_SCRIPT", script.c_str());
  testsupport::ScopedEnv recordVariable("KD_UI_RECORD", record.c_str());
  ASSERT_EQ(m_ui->StartUIProcessWithRecovery(1), 1);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    return [&, what] {
      std::lock_guard<std::mutex> guard(lock);
      ran.push_back(what);
      changed.notify_all();
    };
  };
  m_ui->ShowMessageDlg(u"alert_virtual_networks_disconnect", u"", false, 2, 0, note("ok"), note("cancel"),
                       m_windows.Main());
  {
    std::unique_lock<std::mutex> guard(lock);
    // The callable runs on another thread, so its note is awaited. The list must then hold "ok"
    // alone, without "cancel".
    ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<std::string>{"ok"});
  }
  // The quotes are part of the search text, so a "scriptError" line does not end the wait.
  const std::vector<std::string> lines = RecordUntil(record, "\"script\"");
  int replies = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("scriptError"), std::string::npos) << line;
    if (line.find("\"reply\"") == std::string::npos) continue;
    ++replies;
    // The reply is kept in the record as a string that itself contains JSON, so it is compared as
    // text, including the order of its keys.
    EXPECT_EQ(nlohmann::json::parse(line)["reply"], R"({"action":"getUploadStatus","detail":false})");
  }
  // One reply for each request in the script. It also fails if RecordUntil gave up, since no lines
  // means no replies.
  EXPECT_EQ(replies, 3) << "the array did not end the session";
  // Ends the program before the temporary folder with its script and record is removed.
  m_ui->TerminateUIProcess();
}

}  // namespace
