// What the notice manager's tests share: a kit whose requests the test
// answers itself, a user interface that records what it is asked to show,
// and a manager over a temporary notice file with an installed version.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NuCommon/ProductFolders.h"
#include "NuCommon/ProductRegistryKey.h"
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManager.h"
#include "OrbCommon/Registry.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Herald/NoticeKit.h"
#include "Platform/Registry/Registry.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace noticetest {

using namespace std::chrono_literals;

// Holds each request until the test answers it.
class ScriptedKit : public NOTICE::NoticeKit {
 public:
  // The two handlers of one request. A test calls the one it wants, at the time it wants, and can
  // so play a kit that is slow or fails.
  struct ListRequest {
    NOTICE::NoticeListHandler onList;
    NOTICE::NoticeErrorHandler onError;
  };
  struct LastRequest {
    NOTICE::NoticeHandler onNotice;
    NOTICE::NoticeErrorHandler onError;
  };

  void SetProxyManually(const std::string& proxy, const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_proxy = proxy;
  }
  // Returns true at once and just queues the handlers, so the manager's wait goes on until the
  // test has taken the request and answered it.
  bool GetNoticeList(NOTICE::NoticeListHandler onList, NOTICE::NoticeErrorHandler onError) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lists.push_back({std::move(onList), std::move(onError)});
    m_changed.notify_all();
    return true;
  }
  bool GetLastUpdateNotice(NOTICE::NoticeHandler onNotice, NOTICE::NoticeErrorHandler onError) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lasts.push_back({std::move(onNotice), std::move(onError)});
    m_changed.notify_all();
    return true;
  }
  // Kept rather than queued, because one start serves many pushes; another start replaces the
  // handler.
  void StartNoticeMqtt(NOTICE::NoticeListHandler onList) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_push = std::move(onList);
  }
  // Answers from a flag, whatever the addresses and the version are, so a test picks the branch of
  // RunUpdateAsync with NeedSelfUpdate.
  bool IsNeedSelfUpdate(const std::string&, const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_needSelfUpdate;
  }
  void DownloadUpgrader(const std::string&, const std::string&, NOTICE::UpgraderDownloadHandler onDone) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_downloads.push_back(std::move(onDone));
    m_changed.notify_all();
  }

  // The next request of its kind (in real time, at most 20 s).
  std::optional<ListRequest> TakeList() { return Take(m_lists); }
  std::optional<LastRequest> TakeLast() { return Take(m_lasts); }
  std::optional<NOTICE::UpgraderDownloadHandler> TakeDownload() { return Take(m_downloads); }
  // Gives a copy, which is empty until StartNoticeMqtt was called. The test calls it outside the
  // lock.
  NOTICE::NoticeListHandler Push() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_push;
  }
  void NeedSelfUpdate(bool need) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_needSelfUpdate = need;
  }

 private:
  // The wait lets go of m_lock while it sleeps, so another thread can queue a request meanwhile.
  // The request is moved out and its handlers run later in the test, without the lock, so a
  // handler that calls the kit again does not block on it.
  template <class T>
  std::optional<T> Take(std::deque<T>& queue) {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate is tested before the first sleep, so a request queued before this call is
    // found at once. One condition variable serves the three queues; a wake-up meant for another
    // queue finds this one still empty and the wait goes on.
    if (!m_changed.wait_for(guard, 20s, [&] { return !queue.empty(); })) return std::nullopt;
    T first = std::move(queue.front());
    queue.pop_front();
    return first;
  }

  // Guards all the members below, since requests can come from another thread than the one that
  // answers.
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<ListRequest> m_lists;
  std::deque<LastRequest> m_lasts;
  std::deque<NOTICE::UpgraderDownloadHandler> m_downloads;
  NOTICE::NoticeListHandler m_push;
  std::string m_proxy;
  bool m_needSelfUpdate = false;
};

// Each call as one line: "list <text>", "detail <uuid> <type>", "alert <uuid> <type>".
class RecordingUI : public NoticeUI {
 public:
  void SetNoticeList(const std::string& text) override { Add("list " + text); }
  void SetNoticeDetail(const KelmoDriveNoticeDetail& d) override {
    Add("detail " + d.uuid + " " + std::to_string(d.type));
  }
  void ShowNoticeUpdateAlert(const KelmoDriveNoticeDetail& d) override {
    Add("alert " + d.uuid + " " + std::to_string(d.type));
  }
  // Fixed texts for the two kinds, so the titles in a list read [Update] or [Notice] in each
  // language.
  CString GetLocalString(const std::string& key) override {
    return key == "IDS_NOTICE_UPDATEVIEW" ? CString(u"Update") : CString(u"Notice");
  }
  // Empties the record as it hands it over, so the next Take shows just what came after this one.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_calls, {});
  }
  // Waits (in real time) until at least count calls were made.
  bool WaitForCalls(std::size_t count) {
    // Calls made before the last Take no longer count, because that emptied the record.
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, 20s, [&] { return m_calls.size() >= count; });
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
};

// A plain notice for the popup tests. Its audience 1 passes without the developer switch, and the
// default update time is 1, so two notices made with the same uuid count as the same popup unless
// a test gives another time.
inline NOTICE::NoticeInfo Notice(const std::string& uuid, int popupMode, std::int64_t updateTime = 1) {
  NOTICE::NoticeInfo notice;
  notice.uuid = uuid;
  notice.noticeType = 5;
  notice.title = "t";
  notice.url = "https://notice.test/" + uuid;
  notice.popupMode = popupMode;
  notice.updateTime = updateTime;
  notice.audience = 1;
  return notice;
}

// An offer that counts as newer, because 2.0.0 is above the 1.5.0 that SetUp installs; a test that
// wants an outdated one overwrites version. force 1 ends as type 1 in the recorded calls, force 0
// as type 0.
inline NOTICE::NoticeInfo Update(const std::string& uuid, int force, int popupMode = 1) {
  NOTICE::NoticeInfo notice = Notice(uuid, popupMode);
  notice.noticeType = 2;
  notice.updateFlag = 1;
  notice.forceUpdate = force;
  notice.version = "2.0.0";
  notice.appUrl = "https://update.test/app";
  notice.appMetaUrl = "https://update.test/meta";
  notice.upgraderUrl = "https://update.test/upgrader";
  return notice;
}

// The registry root, the network override, the kit and the developer switch are process-wide.
// SetUp therefore puts them in place before it makes the manager, and TearDown takes the manager
// away before it resets the kit, the network and the root.
class NoticeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the installed version lives in the machine hive, writable only by root");
    Platform::SetRegistryMachineRoot(m_machine.Path());
    // Has to follow the change of root, so that no folder remembered from an earlier test is used.
    NuUtility::Details::ResetProductFolderCaches();
    ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, kProductRegistryKey, u"version", u"1.5.0"));
    NetworkLibrary::Details::SetNetworkAvailableOverride(1);
    NOTICE::SetNoticeKit(m_kit);
    DevSwitches.testNoticeUpdate = 0;
    m_manager = std::make_unique<KelmoDriveNoticeManager>(KelmoDriveNoticeManager::Options{File(), &m_ui});
  }
  // GoogleTest calls this after a skipped SetUp too; m_manager is then still null and reset does
  // nothing.
  void TearDown() override {
    m_manager.reset();
    NOTICE::SetNoticeKit(nullptr);
    NetworkLibrary::Details::SetNetworkAvailableOverride(-1);
    NuUtility::Details::ResetProductFolderCaches();
    Platform::SetRegistryMachineRoot("");
  }
  std::string File() const { return m_data.Path() + "/notice.dat"; }

  testsupport::TempDir m_machine{"kd-notice-machine"};
  testsupport::TempDir m_data{"kd-notice-data"};
  std::shared_ptr<ScriptedKit> m_kit = std::make_shared<ScriptedKit>();
  RecordingUI m_ui;
  // Declared last and so destroyed first, before the user interface it was given a pointer to and
  // the folder of its file.
  std::unique_ptr<KelmoDriveNoticeManager> m_manager;
};

}  // namespace noticetest
