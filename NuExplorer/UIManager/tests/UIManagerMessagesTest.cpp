/*
 * Checks the messages the manager sends about sync lists, sync items, notices and windows, along
 * with its handler registry. Most tests run a real program, trigger a call through Until and
 * compare what the program recorded. A sync engine, a notice source and a main window stand on the
 * other side, so a test can also see what the manager asks of them and in which order. Messages
 * sent in one batch may be recorded in any order, so the tests sort or swap them before comparing.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/UIInterfaces/BaseSettingHandler.h"
#include "NuExplorer/UIInterfaces/CAPSettingHandler.h"
#include "NuExplorer/UIInterfaces/ConnectSettingHandler.h"
#include "NuExplorer/UIInterfaces/ErrorAndConflictHandler.h"
#include "NuExplorer/UIInterfaces/NotificationHandlers.h"
#include "NuExplorer/UIManager/tests/UIManagerRecord.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"

namespace {

using namespace uimanager_test;

// Each kind is asked for with its matching class first, then with classes that do not fit. A
// mismatch has to give null, because a pointer of the wrong class would be used as something it is
// not.
TEST(HandlerRegistry, AKindGivesItsHandlerOnlyAsItsOwnClass) {
  CUIManager manager;
  EXPECT_NE(manager.GetHandler<CBaseSettingHandler>(kBaseSettingHandler), nullptr);
  EXPECT_NE(manager.GetHandler<CFileNotificationHandler>(kFileNotificationHandler), nullptr);
  EXPECT_NE(manager.GetHandler<ConnectSettingHandler>(kConnectSettingHandler), nullptr);
  EXPECT_NE(manager.GetHandler<CCAPSettingHandler>(kCAPSettingHandler), nullptr);
  EXPECT_NE(manager.GetHandler<ErrorAndConflictHandler>(kErrorAndConflictHandler), nullptr);
  EXPECT_NE(manager.GetHandler<COnboardHandler>(kOnboardHandler), nullptr);
  EXPECT_NE(manager.GetHandler<FaqLinksHandler>(kFaqLinksHandler), nullptr);
  // Another kind's accessor, or a kind without a handler: null.
  EXPECT_EQ(manager.GetHandler<CBaseSettingHandler>(kErrorAndConflictHandler), nullptr);
  EXPECT_EQ(manager.GetHandler<ErrorAndConflictHandler>(kBaseSettingHandler), nullptr);
  EXPECT_EQ(manager.GetHandler<UIHandler>(42), nullptr);
  // The kind does have a handler, as checked above, but that handler is not an
  // ISettingHandlerInterface.
  EXPECT_EQ(manager.GetHandler<ISettingHandlerInterface>(kOnboardHandler), nullptr);
}

// A running program, a manager and a sync engine on a database in the test's own folder, with no
// account signed in. The manager is handed a plain pointer to the engine, so the engine is
// declared before it and destroyed after it.
class UIMessages : public UIManagerTest {
 protected:
  void SetUp() override {
    UIManagerTest::SetUp();
    Serve(m_program, KD_UI_PROGRAM, m_record);
    m_engine = std::make_unique<FolderSyncManager>(
        OrbFileSystem::WinPath(Platform::FromNativePath(m_runtime.File("main.db"))), nullptr);
    m_manager = std::make_unique<CUIManager>(ProgramFolder());
    m_manager->SetSyncEngine(m_engine.get());
    m_reader = std::make_unique<RecordReader>(*m_manager, m_record);
  }
  // Adds one failed file to the engine's list: Fail(0) stands for C:\Sync\f0.txt. The number
  // becomes a single character, so it has to lie between 0 and 9.
  void Fail(int n) {
    SyncFailRecord record;
    record.localBasePath = OrbFileSystem::WinPath(u"C:\\Sync");
    record.relativePath = OrbFileSystem::WinPath(u"f" + std::u16string(1, char16_t(u'0' + n)) + u".txt");
    record.failReason = SyncResult::Fail;
    m_engine->FailList().Set(record);
  }
  std::vector<nlohmann::json> Until(const std::function<void()>& send, int expected) {
    return m_reader->Until(send, expected);
  }

  testsupport::Child m_program;
  std::unique_ptr<FolderSyncManager> m_engine;
  std::unique_ptr<CUIManager> m_manager;
  std::unique_ptr<RecordReader> m_reader;
};

// Five items with a limit of 2 leave as 2, 2 and 1, and each message gives the Total of 5, so the
// receiver can tell how many items belong to the list whichever chunk it sees first.
TEST_F(UIMessages, ListsGoOutInChunksOfTheLimitEachWithTheTotal) {
  for (int n = 0; n < 5; ++n) Fail(n);
  std::vector<nlohmann::json> got = Until([&] { m_manager->GetSyncFailList(R"({"limit":2})"); }, 3);
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const nlohmann::json& message : got) {
    EXPECT_EQ(message["action"], "getSyncFailListResponse");
    EXPECT_EQ(message["detail"]["Total"], 5);
    sizes.push_back(message["detail"]["Items"].size());
  }
  // The chunks may be recorded in any order, so only their sizes are compared.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 2}));

  // Four items, limit 2: two messages and no empty third one.
  m_manager->RemoveSyncFailItems(R"(["C:\\Sync\\f0.txt"])");
  // The removed item was named by its full path, base folder and relative path joined. Four items
  // are left, an exact multiple of the limit.
  got = Until([&] { m_manager->GetSyncFailList(R"({"limit":2})"); }, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["detail"]["Items"].size(), 2u);
  // No limit (or one that cannot be read): one message with everything.
  for (const char* detail : {"{}", "not json", R"({"limit":null})", R"({"limit":4})"}) {
    SCOPED_TRACE(detail);
    got = Until([&] { m_manager->GetSyncFailList(detail); }, 1);
    // A limit of 4 belongs here as well: it equals the number of items, so one chunk holds them
    // all.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["detail"]["Items"].size(), 4u);
  }
  // An empty list: no message at all.
  EXPECT_TRUE(Until([&] { m_manager->GetSyncConflictList(R"({"limit":2})"); }, 0).empty());
  // Needs neither an account nor an entry in the sync lists to be answered.
  got = Until([&] { m_manager->GetFaqLinks(); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["action"], "getFaqLinksResponse");
  EXPECT_EQ(got[0]["detail"].size(), 9u);
}

// The notice manager's side, recorded.
class Notices : public UINoticeSource {
 public:
  // Counts the requests for the list and wakes the test, which waits on `changed` because the
  // request may come from another thread.
  bool GetNoticeListData() override {
    std::lock_guard<std::mutex> guard(lock);
    ++lists;
    changed.notify_all();
    return true;
  }
  // Knows the single notice n-1, of type 2 and read value 7. Any other id gives a detail with an
  // empty uuid, which is how the manager learns that a notice is unknown.
  UINoticeDetail GetNoticeReadInfo(const std::string& uuid) override {
    return uuid == "n-1" ? UINoticeDetail{"n-1", u"https://notice.test/1", 2, 7} : UINoticeDetail{};
  }
  void MarkNoticeRead(const std::string& uuid, std::int64_t readValue) override {
    std::lock_guard<std::mutex> guard(lock);
    read.emplace_back(uuid, readValue);
  }
  // Notes the id only; no update is run.
  void RunUpdateAsync(const UINoticeDetail& notice) override {
    std::lock_guard<std::mutex> guard(lock);
    updates.push_back(notice.uuid);
  }
  void RenewNoticePopupTime(const std::string&) override {}
  // Guards the counter and both lists, which the test reads while the manager may still be
  // calling.
  std::mutex lock;
  std::condition_variable changed;
  int lists = 0;
  std::vector<std::pair<std::string, int>> read;
  std::vector<std::string> updates;
};

// An empty uuid stops a notice whether it is passed in directly or comes back from looking up an
// unknown id. For n-1, selecting sends the detail and marks it read, and upgrading starts the
// update.
TEST_F(UIMessages, NoticesWithoutAUuidSendNothingAndKnownOnesAreMarkedRead) {
  Notices notices;
  m_manager->SetNoticeSource(&notices);
  EXPECT_TRUE(Until([&] {
                m_manager->SetNoticeDetail(UINoticeDetail{});
                m_manager->ShowNoticeUpdateAlert(UINoticeDetail{"", u"x", 1, 1});
                m_manager->SelectNotice("unknown");
                m_manager->DoUpgrade("unknown");
              },
              0)
                  .empty());
  std::vector<nlohmann::json> got = Until([&] { m_manager->SelectNotice("n-1"); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], nlohmann::json::parse(
                        R"({"action":"setNoticeDetail","detail":{"Type":2,"Url":"https://notice.test/1","Uuid":"n-1"}})"));
  m_manager->DoUpgrade("n-1");
  // One message is expected although DoUpgrade ran just before: starting the update sends nothing
  // to the program.
  got = Until([&] { m_manager->OpenNoticeList(); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["detail"], nlohmann::json::parse(R"({"show":true,"window":"noticeListDisplay"})"));
  std::unique_lock<std::mutex> guard(notices.lock);
  // The message can be recorded before the list has been requested, so the test waits for the
  // request, for 20 seconds at most. The lock is held again afterwards for the reads below.
  EXPECT_TRUE(notices.changed.wait_for(guard, std::chrono::seconds(20), [&] { return notices.lists == 1; }));
  // A single entry: only selecting n-1 marked it as read, with the value 7 from its detail. The
  // upgrade and the unknown ids added none.
  EXPECT_EQ(notices.read, (std::vector<std::pair<std::string, int>>{{"n-1", 7}}));
  EXPECT_EQ(notices.updates, std::vector<std::string>{"n-1"});
  guard.unlock();
  // `notices` ends with this test body while the manager lives on in the fixture, so the pointer
  // is taken back first.
  m_manager->SetNoticeSource(nullptr);
}

// A main window on a thread of its own that, on the logout request, notes
// whether the alert had already reached the program.
class LogoutWindow {
 public:
  // Returns only when the window exists, so Hwnd() can be used at once. The handle is set under
  // the same lock and tested by the predicate, so a wake-up that comes early is not missed.
  explicit LogoutWindow(std::string record) : m_record(std::move(record)) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_thread = std::thread([this] { Run(); });
    m_changed.wait(guard, [&] { return m_hwnd != nullptr; });
  }
  ~LogoutWindow() {
    // PostQuitMessage acts on the thread that calls it, so the end is requested by a message that
    // the window's own thread handles. The join then waits until that thread has destroyed the
    // window.
    PostMessageW(m_hwnd, WM_USER + 999, 0, 0);
    m_thread.join();
  }
  HWND Hwnd() const { return m_hwnd; }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_seen;
  }

 private:
  // Messages that arrive during creation find no object stored yet and go to the default handling.
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<LogoutWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_USER + 999) {
      PostQuitMessage(0);
      return 0;
    }
    if (self && message == 3146) {
      // The record is read while the request is being handled, so it shows what had reached the
      // program by that moment. The note joins wParam and the finding, as in "4 before the alert".
      const std::string record = testsupport::ReadFile(self->m_record);
      std::lock_guard<std::mutex> guard(self->m_lock);
      self->m_seen.push_back(std::to_string(wParam) + (record.find("showNoticeUpdateAlert") == std::string::npos
                                                           ? " before the alert"
                                                           : " after the alert"));
      return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  void Run() {
    // A window class name can be registered once per process; the static keeps a second
    // LogoutWindow from trying again.
    static const ATOM registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &LogoutWindow::Proc;
      wc.lpszClassName = u"KdLogoutWindow";
      return RegisterClassExW(&wc);
    }();
    (void)registered;
    // A message-only window: it is never shown. It is created on this thread because a window's
    // messages are delivered to the thread that created it.
    HWND hwnd = CreateWindowExW(0, u"KdLogoutWindow", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Stored before the handle is published, so that any request sent to the handle finds the
    // object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_hwnd = hwnd;
    }
    m_changed.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    // Only the thread that created a window can destroy it.
    DestroyWindow(hwnd);
  }

  std::string m_record;
  std::mutex m_lock;
  std::condition_variable m_changed;
  HWND m_hwnd = nullptr;
  std::vector<std::string> m_seen;
  std::thread m_thread;
};

// The logout request must reach the main window while the program's record still lacks the alert;
// the window itself notes which came first.
TEST_F(UIMessages, AForcedUpdateLogsOutThroughTheMainWindowBeforeTheAlertLeaves) {
  LogoutWindow window(m_record);
  NuUtility::SetMainWindow(window.Hwnd());
  const std::vector<nlohmann::json> got =
      Until([&] { m_manager->ShowNoticeUpdateAlert(UINoticeDetail{"u-9", u"https://notice.test/9", 1, 3}); }, 1);
  // Cleared before `window` is destroyed, so the global handle does not outlive the window it
  // names.
  NuUtility::SetMainWindow(nullptr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["action"], "showNoticeUpdateAlert");
  EXPECT_EQ(window.Seen(), std::vector<std::string>{"4 before the alert"});
  EXPECT_EQ(LogLines::Get().Matching("WARN Logout: Logout because force update").size(), 1u);
}

// Checks how the values are converted on their way out: time, path and action code.
TEST_F(UIMessages, SyncItemsCarryTheirFieldsAndTheStatusNeedsAnAccount) {
  SyncStatusInformation status;
  status.state = SyncStatus::Uploading;
  // The message carries milliseconds, 10,000 ticks each: 17,673,230,450,000,000 / 10,000 =
  // 1,767,323,045,000, the value expected below.
  status.occurrenceTime = 17'673'230'450'000'000;  // 100-ns ticks
  std::vector<nlohmann::json> got = Until([&] {
    m_manager->UpdateSyncItem(9, "acc", u"C:\\Sync\\\uD55C.txt", status);
    m_manager->UpdateSyncProgress(10, 4);
  }, 2);
  ASSERT_EQ(got.size(), 2u);
  // The two messages may be recorded in either order; the item is moved to the front.
  if (got[0]["action"] != "updateSyncItem") std::swap(got[0], got[1]);
  const nlohmann::json& item = got[0]["detail"];
  // The action code 9 goes out as "Exception"; the bridge test below shows 0 as "Added".
  EXPECT_EQ(item["Action"], "Exception");
  EXPECT_EQ(item["FileSize"], 0);
  EXPECT_EQ(item["IsDirectory"], false);
  EXPECT_EQ(item["OldPath"], "");
  // U+D55C becomes the three UTF-8 bytes ED 95 9C.
  EXPECT_EQ(item["FullPath"], "C:\\Sync\\\xED\x95\x9C.txt");
  EXPECT_EQ(item["OccurrenceTime"], 1'767'323'045'000);
  EXPECT_EQ(item["SyncStatus"], static_cast<int>(SyncStatus::Uploading));
  // The total is the first argument and the completed count the second.
  EXPECT_EQ(got[1]["detail"], nlohmann::json::parse(R"({"CompletedCount":4,"TotalCount":10})"));
  // Without an active account no sync status goes out.
  EXPECT_TRUE(Until([&] { m_manager->UpdateSyncStatus(1); }, 0).empty());
}

// What the main window calls on the program's bridge reaches the program as
// the hub's own messages, one call each.
TEST_F(UIMessages, TheMainWindowsBridgeCallsReachTheProgram) {
  // The calls go through the interface, as the main window makes them, so this also checks that
  // the manager's own methods stand behind it.
  UIProgramBridge& bridge = *m_manager;
  const struct {
    const char* name;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"progress", [&] { bridge.UpdateSyncProgress(7, 3); },
       R"({"action":"updateSyncProgress","detail":{"CompletedCount":3,"TotalCount":7}})"},
      {"network lost", [&] { bridge.NotifyNetworkChanged(false); },
       R"({"action":"notifyNetworkChanged","detail":{"NetworkStatus":false}})"},
      {"network back", [&] { bridge.NotifyNetworkChanged(true); },
       R"({"action":"notifyNetworkChanged","detail":{"NetworkStatus":true}})"},
      {"fail list", [&] { bridge.ShowWindow("SyncErrorWindow", true); },
       R"({"action":"showWindow","detail":{"IsShow":true,"WindowName":"SyncErrorWindow"}})"},
      {"drive view", [&] { bridge.GoToDriveExplorer(); },
       R"({"action":"goToDriveExplorer","detail":{"DriveLetter":""}})"},
  };
  // One call per Until, so each message can be matched exactly to the call that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<nlohmann::json> got = Until(c.call, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dump(), c.message);
  }
  SyncStatusInformation status;
  status.state = SyncStatus::Downloaded;
  std::vector<nlohmann::json> got = Until([&] { bridge.UpdateSyncItem(0, "acc", u"/home/u/Sync/a.txt", status); }, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["action"], "updateSyncItem");
  EXPECT_EQ(got[0]["detail"]["Action"], "Added");
  // A path with forward slashes is passed on as it is.
  EXPECT_EQ(got[0]["detail"]["FullPath"], "/home/u/Sync/a.txt");
  // Without an active account the tray's status stays with the main window.
  EXPECT_TRUE(Until([&] { bridge.UpdateSyncStatus(2); }, 0).empty());

  // The engine the main window hands over is the one the lists come from.
  Fail(1);
  // Without an engine there is no list to read, so nothing is sent even though an item has just
  // been recorded.
  bridge.SetSyncEngine(nullptr);
  EXPECT_TRUE(Until([&] { m_manager->GetSyncFailList("{}"); }, 0).empty());
  bridge.SetSyncEngine(m_engine.get());
  got = Until([&] { m_manager->GetSyncFailList("{}"); }, 1);
  ASSERT_EQ(got.size(), 1u);
  // The engine kept its list while it was detached, and the item from Fail(1) is the only one in
  // it.
  EXPECT_EQ(got[0]["detail"]["Total"], 1);
}

}  // namespace
