// A pushed share reaching a mounted personal-storage drive through the
// drive's dispatch: the shared folder joins the sharing view as a shortcut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Notify/DriveNotifyDispatch.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyManagerUsingMQTT.h"
#include "NuExplorer/Notify/NotifyMqttSession.h"
#include "NuExplorer/Notify/tests/MountRecords.h"
#include "NuExplorer/Notify/tests/NotifyTestAccount.h"
#include "NuExplorer/Notify/tests/NotifyTestBroker.h"
#include "OrbCommon/Profile.h"
#include "NuExplorer/QUILLET/tests/PersonalDriveMount.h"
#include "Platform/Text/CodePage.h"

namespace {

using tstest::json;

using ShareViewsDispatch = PersonalDriveMount;

TEST_F(ShareViewsDispatch, ASharingAddedNoticeAddsTheFoldersShortcutToTheView) {
  // Only Docs is in the share list when the drive is mounted, so a shortcut for Links can come
  // from nothing but the notice.
  Seed({{"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false)})}});
  Mount();
  ASSERT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Docs.lnk"}));
  ASSERT_EQ(access(At("My Drive/Links").c_str(), F_OK), 0);
  NotifyData notice = Record("add_sharing", u"Links");
  notice.resourceType = u"folder";
  DriveDoNotify(*m_drive, notice);
  EXPECT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Docs.lnk", "Links.lnk"}));
  // A shortcut is a binary file, so its target is looked for as the bytes of the UTF-16
  // little-endian path.
  EXPECT_NE(Read("Share/Sharing/Links.lnk").find(Platform::Utf16ToUtf16LeBytes(u"W:\\My Drive\\Links")),
            std::string::npos);
}

// Must agree with the account the test broker knows: its user name "kelmo.jp1.100001" contains the
// location from this cookie and the unique key, and its password is the cookie's session value.
CAccountData PushAccount() {
  CAccountData d;
  d.m_strUniqueKey = u"100001";
  d.m_strLoginId = u"100001";  // the test server's user id number, the topic of its changes
  d.m_strCookie = u"KD_SES=test-session; KELMO_RE_LOC=jp1";
  return d;
}

TEST_F(ShareViewsDispatch, ARenamePublishedThroughTheBrokerRenamesTheShortcutInTheView) {
  // Papers is seeded beside Docs because the server carries out no rename in this test. Only the
  // published message tells of one, and its new path already exists.
  Seed({{"items", json::array({{{"path", "/Docs"}, {"type", "folder"}},
                               {{"path", "/Docs/a.txt"}, {"size", 5}},
                               {{"path", "/Papers"}, {"type", "folder"}}})},
        {"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false)})}});
  Mount();
  ASSERT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Docs.lnk"}));
  ASSERT_FALSE(List("My Drive").empty());
  // The entries queued so far are waited for, so the rename doesn't race with them.
  m_drive->m_VirtualFileDataMap.WaitForQueued();

  ASSERT_TRUE(NotifyTestBroker().started());
  bool publishing = false;
  // Tries up to six times and stops at the first 200, so a publisher that can't reach the broker
  // fails here and not later as a missing rename.
  for (int i = 0; i < 6 && !publishing; ++i)
    publishing = s_server->ControlRaw("POST", "/control/publish", R"({"topic":"probe","message":{}})").status == 200;
  ASSERT_TRUE(publishing);
  // The port is known only once the broker runs, so the address is written now, before Connect.
  ASSERT_TRUE(OrbCommon::WriteIniString(
      NuUtility::GetApplicationIniPath(), u"HOSTS", u"PUSH_BROKER",
      CString(("push.kelmo.localhost:" + std::to_string(NotifyTestBroker().port())).c_str())));
  NotifyTestAccount account(PushAccount());
  account.m_pDrive = m_drive.get();
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> applied;
  // The record may arrive on another thread, so the list is guarded and the waiting test is woken.
  SetNotifySyncHandOff([&](const NotifyData& record) {
    std::lock_guard guard(lock);
    applied.push_back(record.action);
    changed.notify_all();
  });
  struct Restore {
    NotifyTestAccount& account;
    // Runs on a failed assertion too. It is declared after the account, the lock and the list, so
    // the hand-off that refers to them is removed while they still exist. The drive belongs to the
    // fixture, so the account lets go of it here.
    ~Restore() {
      SetNotifySyncHandOff(nullptr);
      CAccountManager::GetInstance()->SetActiveAccount(nullptr);
      account.m_pDrive = nullptr;
    }
  } restore{account};
  auto notify = std::make_unique<NotifyManagerUsingMQTT>(CString(u"100001"), NotifyTimings{.sortWindowMs = 100});
  ASSERT_EQ(notify->Connect(account.m_AccountData), 0);
  std::shared_ptr<CMqttSession> session = notify->Session();
  ASSERT_NE(session, nullptr);
  const std::set<std::u16string> topics = notify->TopicSet();
  // MQTT delivers a message that isn't retained only to clients already subscribed, so publishing
  // earlier could lose the rename. An empty topic has nothing to subscribe to and counts as done.
  ASSERT_TRUE(mqtt_test::WaitUntil([&] {
    return std::all_of(topics.begin(), topics.end(), [&](const std::u16string& topic) {
      return topic.empty() || session->m_pClient->IsTopicSubscribed(Platform::Utf16ToUtf8(topic));
    });
  }));

  // The shared folder was renamed by another client.
  const json message = {{"action", "ADDON_NOTI_update_sync"},
                        {"ownerId", "100001"},
                        {"target", json::array({m_keys["/Docs"]})},
                        {"targetPath", json::array({"/Papers"})},
                        {"clientKey", "other|client"},
                        {"resourceLocation", "0"},
                        {"detail",
                         {{"actionName", "rename"}, {"targetSrc", "/Docs"}, {"targetDst", "/Papers"},
                          {"resourceName", "Papers"}, {"userName", "Other User"}}}};
  // The answer only says that the server published; whether the record reached the drive is what
  // the wait below finds out.
  ASSERT_EQ(s_server->Control("POST", "/control/publish", json{{"topic", "100001"}, {"message", message}})["published"],
            true);
  {
    // The inner block frees the lock before Disconnect, since a hand-off still running needs it.
    std::unique_lock guard(lock);
    // The condition is tested before waiting, so a record that came in early isn't missed.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return !applied.empty(); }));
    // The pushed action was "ADDON_NOTI_update_sync"; the record takes its action from the
    // detail's actionName.
    EXPECT_EQ(applied[0], "rename");
  }
  // Disconnected before the view is read, so no later record can change it between the two checks.
  notify->Disconnect();
  notify.reset();
  EXPECT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Papers.lnk"}));
  EXPECT_NE(Read("Share/Sharing/Papers.lnk").find(Platform::Utf16ToUtf16LeBytes(u"W:\\My Drive\\Papers")),
            std::string::npos);
}

}  // namespace
