/*
 * Turns pushed JSON messages into events and checks what the handler's worker thread does with
 * them. A test either calls TranslateMsgToNotiEvent directly or queues a message with
 * OnMqttMessage, after which the worker translates it, classifies the events, drops unusable ones
 * and calls HandleEvent. RecordingHandler stands at the end of that path and stores events and
 * thread ids under its own mutex, so a test has to wait for them before reading. Where input is
 * dropped or unknown, the captured NOTIFY log lines are the evidence.
 */
#include "NuExplorer/Notify/MqttMessageHanlder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "NuExplorer/Notify/OrbMqttMessage.h"
#include "OrbCommon/tests/LegacyLogCapture.h"
#include "Platform/Text/CodePage.h"

namespace {

using Texts = std::vector<std::u16string>;

// Parses the body as an arriving message and narrows it to the type the translator takes. A failed
// parse is reported with the body but does not end the test, and the cast yields null if the
// parser built another kind of message.
std::shared_ptr<OrbMqttMessage> Message(std::string_view body, std::string_view topic = "u1") {
  std::shared_ptr<OrbMqttBaseMsg> parsed;
  EXPECT_TRUE(ParseMqttMessage(topic, body, parsed)) << body;
  return std::dynamic_pointer_cast<OrbMqttMessage>(parsed);
}

// Queues every event for delivery and records what it handles.
class RecordingHandler : public CMqttMessageHanlder {
 public:
  // This id is what a targetId list is searched for and what the events carry as userIdNo. It
  // happens to equal the default topic of Message, but the two are separate inputs.
  RecordingHandler() { SetUserIdNo(u"u1"); }
  // The worker calls the overrides and uses the members of this class, which are gone once the
  // base destructor runs, so it has to be stopped here.
  ~RecordingHandler() override { StopWorker(); }
  // Code 6, the quota update, gets delivery kind 0 and is therefore kept from HandleEvent; any
  // other code gets 1.
  void ClassifyEvent(NotiEvent& event) override { event.deliveryKind = event.code == 6 ? 0 : 1; }
  void OnSessionConnected() override {}
  // Runs on the worker thread. Event and thread id are stored under one lock, so index i means the
  // same event in both vectors.
  void HandleEvent(NotiEvent& event) override {
    std::lock_guard guard(lock);
    handled.push_back(event);
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  void OnSessionDropped(const int&) override {}
  void Unused() override {}
  // The condition is tested before waiting, so events that arrived earlier count too. After 20
  // seconds the result is false unless n events are there.
  bool WaitForHandled(size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return handled.size() >= n; });
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<NotiEvent> handled;
  std::vector<std::thread::id> threads;
};

// Paths are paired with targets by index: with three targets and one path, K1 gets /a.txt while K2
// and K3 get an empty path. The fields of the whole message are repeated in each event.
TEST(MqttMessageHanlderTest, EachTargetBecomesAnEvent) {
  RecordingHandler handler;
  std::vector<NotiEvent> events;
  ASSERT_TRUE(handler.TranslateMsgToNotiEvent(
      Message(R"({"action":"ADDON_NOTI_resource_sync","target":["K1","K2","K3"],"targetPath":["/a.txt"],
                  "clientKey":"CK","ownerId":"o1","resourceLocation":"4",
                  "detail":{"actionName":"rename","targetSrc":"/a","targetDst":"/b","kickoutReason":"KICKOUT_BY_USER"}})"),
      events));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].target, u"K1");
  EXPECT_EQ(events[0].targetPath, u"/a.txt");
  EXPECT_EQ(events[1].target, u"K2");
  EXPECT_EQ(events[1].targetPath, u"");
  EXPECT_EQ(events[2].target, u"K3");
  for (const NotiEvent& e : events) {
    // ADDON_NOTI_resource_sync is code 3, and the detail's actionName rename is detail code 7.
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.detailCode, 7);
    EXPECT_EQ(e.topic, u"u1");
    EXPECT_EQ(e.clientKey, u"CK");
    EXPECT_EQ(e.ownerId, u"o1");
    EXPECT_EQ(e.resourceLocation, 4);
    EXPECT_EQ(e.userIdNo, u"u1");
    EXPECT_EQ(e.targetSrc, u"/a");
    EXPECT_EQ(e.targetDst, u"/b");
    EXPECT_EQ(e.kickoutReason, u"") << "events with targets carry no kick-out reason";
  }

  // Without targets, one event with the message's data and kick-out reason.
  ASSERT_TRUE(handler.TranslateMsgToNotiEvent(
      Message(R"({"action":"ADDON_NOTI_kickout","data":"d","clientKey":"CK2",
                  "detail":{"kickoutReason":"CHANGE_PASSWORD","auto-login":"Y","actionName":"rename"}})"),
      events));
  // The vector still held three events from the first call, so a count of 1 shows that the
  // translator replaces its contents and does not append.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 7);
  // The detail names rename here as well, yet an event built without targets keeps detail code 0.
  EXPECT_EQ(events[0].detailCode, 0);
  EXPECT_EQ(events[0].kickoutReason, u"CHANGE_PASSWORD");
  EXPECT_EQ(events[0].autoLogin, u"Y");
  EXPECT_EQ(events[0].data, u"d");
}

// A targetId list must contain the handler's user id, compared with case, so U1 does not match u1.
// An empty list restricts nothing and the message is translated.
TEST(MqttMessageHanlderTest, OnlyMessagesForThisUserAreTranslated) {
  LegacyLogCapture log({u"NOTIFY"});
  RecordingHandler handler;
  struct Case {
    const char* body;
    bool translated;
  } cases[] = {
      {R"({"action":"ADDON_NOTI_update_sync","targetId":["u2"],"target":["K"]})", false},
      {R"({"action":"ADDON_NOTI_update_sync","targetId":["u2","u1"],"target":["K"]})", true},
      {R"({"action":"ADDON_NOTI_update_sync","targetId":["U1"],"target":["K"]})", false},
      {R"({"action":"ADDON_NOTI_update_sync","targetId":[],"target":["K"]})", true},
  };
  for (const auto& c : cases) {
    std::vector<NotiEvent> events;
    EXPECT_EQ(handler.TranslateMsgToNotiEvent(Message(c.body), events), c.translated) << c.body;
  }
  std::vector<NotiEvent> none;
  EXPECT_FALSE(handler.TranslateMsgToNotiEvent(nullptr, none));
}

// Names are compared with case. One that is not in the table gives 8 for an action and 0 for a
// detail, and is logged.
TEST(MqttMessageHanlderTest, CodesOfActionsAndDetails) {
  LegacyLogCapture log({u"NOTIFY"});
  struct Case {
    const char16_t* text;
    std::int32_t code;
  } actions[] = {{u"ADDON_NOTI_update_sync", 0}, {u"ADDON_NOTI_update_share_folder", 1},
                 {u"ADDON_NOTI_resource_sync", 3}, {u"ADDON_NOTI_group_update", 4},
                 {u"ADDON_NOTI_public_group_update", 5}, {u"ADDON_NOTI_update_quota", 6},
                 {u"ADDON_NOTI_kickout", 7}, {u"ADDON_NOTI_unknown", 8},
                 {u"ADDON_NOTI_update_config", 9}, {u"ADDON_NOTI_lct", 10},
                 {u"", 8}, {u"addon_noti_kickout", 8}},
    details[] = {{u"fileLock", 1}, {u"fileUnLock", 2}, {u"sharedFolder", 3}, {u"cancelShared", 4},
                 {u"changeAuth", 5}, {u"rename", 7}, {u"move", 8}, {u"sharedRootRename", 9}, {u"Rename", 0}};
  for (const auto& c : actions) EXPECT_EQ(CMqttMessageHanlder::ActionCode(c.text), c.code);
  for (const auto& c : details) EXPECT_EQ(CMqttMessageHanlder::DetailCode(c.text), c.code);
  auto lines = LegacyLogCapture::Take();
  // The three lines belong to the empty action, the lower-case addon_noti_kickout and the detail
  // Rename. ADDON_NOTI_unknown also yields 8, but as a listed name, so it logs nothing.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, u"action  does not exist");
  EXPECT_EQ(lines[2].message, u"detailAction Rename does not exist");
}

TEST(MqttMessageHanlderTest, TheWorkerHandlesQueuedMessagesInOrderAndDropsUnusablePaths) {
  LegacyLogCapture log({u"NOTIFY"});
  RecordingHandler handler;
  std::shared_ptr<OrbMqttBaseMsg> notice;
  ASSERT_TRUE(ParseMqttMessage("zephane.win.did.D1", "{}", notice));
  handler.OnMqttMessage(notice);  // update notices are not queued
  const char* bodies[] = {
      R"({"action":"ADDON_NOTI_update_sync","target":["K1"],"targetPath":["/Docs/a.txt"]})",
      R"({"action":"ADDON_NOTI_update_sync","target":["K2"],"targetPath":["/Docs/../../etc"]})",
      R"({"action":"ADDON_NOTI_update_sync","target":["K3"],"targetPath":["/x"],"detail":{"targetDst":"/a//b"}})",
      R"({"action":"ADDON_NOTI_update_quota"})",  // classified for no delivery
      R"({"action":"ADDON_NOTI_resource_sync","target":["K4"],"targetPath":["/Docs/"]})",
  };
  // K4 is the last in the queue. Since messages are handled in order, its arrival means the three
  // unwanted ones before it have been passed over, so waiting for two events is enough.
  for (const char* body : bodies) handler.OnMqttMessage(Message(body));
  ASSERT_TRUE(handler.WaitForHandled(2));
  // Stop first, lock second: HandleEvent takes the same lock, so waiting for the worker while
  // holding it could deadlock.
  handler.StopWorker();
  std::lock_guard guard(handler.lock);
  ASSERT_EQ(handler.handled.size(), 2u);
  EXPECT_EQ(handler.handled[0].target, u"K1");
  EXPECT_EQ(handler.handled[1].target, u"K4");
  EXPECT_NE(handler.threads[0], std::this_thread::get_id());
  size_t dropped = 0;
  for (const auto& line : LegacyLogCapture::Take())
    if (line.message.starts_with(u"Event with an unusable path dropped")) ++dropped;
  // K2 fails by its target path and K3 by its detail destination, so one bad path is enough to
  // drop an event. The quota update is held back for its delivery kind and is not counted here.
  EXPECT_EQ(dropped, 2u);
}

// The stop may find the worker already waiting or not yet there, so either text is accepted. The
// inner block also runs the destructor, which calls StopWorker a second time, before the log is
// read; the repeated call must leave the stop line as the last one.
TEST(MqttMessageHanlderTest, StoppingTheWaitingWorkerEndsIt) {
  LegacyLogCapture log({u"NOTIFY"});
  {
    RecordingHandler handler;
    handler.StopWorker();
  }
  auto lines = LegacyLogCapture::Take();
  ASSERT_FALSE(lines.empty());
  const std::u16string& last = lines.back().message;
  EXPECT_TRUE(last == u"Stop handle mqtt message while waiting for new message" || last == u"Stop handle mqtt message")
      << Platform::Utf16ToUtf8(last);
}

}  // namespace
