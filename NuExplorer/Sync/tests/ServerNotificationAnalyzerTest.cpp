// The analyzer's folding of pushes per path and its delivery after a quiet
// period, on the fake clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/Sync/ServerNotificationAnalyzer.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/FakeClock.h"

namespace {

using namespace std::chrono_literals;

// Records each delivered change as "Action src>path" (or "Action path").
class Sink : public ServerNotificationSink {
 public:
  void AddRefinedServerNotification(const ServerNotificationInformation& record) override {
    std::unique_lock lock(mutex);
    std::string text = ToString(record.action);
    text += " ";
    if (record.sourcePath) text += Platform::Utf16ToUtf8(record.sourcePath->native()) + ">";
    text += Platform::Utf16ToUtf8(record.path.native());
    seen.push_back(text);
    changed.notify_all();
    // Waiting gives up the mutex, so Seen, WaitFor and Release still work while the delivering
    // thread is held here.
    if (block) released.wait(lock, [&] { return !block; });
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    // The limit is 20 s of real time, not of the fake clock: a delivery that does not come fails
    // the test instead of hanging it.
    return changed.wait_for(lock, 20s, [&] { return seen.size() >= n; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    // Changed under the mutex so that the waiting thread cannot miss the wake-up. Later deliveries
    // pass straight through, as the flag stays false.
    block = false;
    released.notify_all();
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::condition_variable changed, released;
  std::vector<std::string> seen;
  bool block = false;
};

// Builds a notice as the server would push it. The collaborative path is put together for each
// notice, but only the cancel_shared case expects it in a delivery: "S" gives \Collaborative\S.
ServerNotice Push(const std::string& action, const std::u16string& path, const std::u16string& source = u"",
                  const std::u16string& type = u"folder") {
  ServerNotice notice;
  notice.action = action;
  notice.resourceType = type;
  notice.userIdNo = u"401";
  notice.path = WinPath(path);
  notice.sourcePath = WinPath(source);
  notice.collaborativePath = WinPath(u"\\Collaborative\\" + path);
  return notice;
}

class AnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override { clock = &Platform::FakeClock::Install(); }
  void TearDown() override {
    // The analyzer has to go before the fake clock, because its thread sleeps on that clock.
    analyzer.reset();
    Platform::FakeClock::Uninstall();
  }
  void Start() { analyzer = std::make_unique<ServerNotificationAnalyzer>(sink, ServerNotificationAnalyzer::Options{}); }
  // A millisecond, then a push: the last push's quiet period ends at a
  // time of its own.
  void Add(const ServerNotice& push) {
    clock->Advance(1);
    analyzer->Add(push);
  }
  // Lets the quiet period pass once the analysis thread waits on it, since
  // the last push.
  void Quiet() {
    // The thread must already be waiting for the last push's deadline before time moves. If the
    // clock jumped first, the thread could start its wait afterwards and sleep towards a time that
    // nobody advances to. This works only while the clock has not moved since the last push.
    ASSERT_TRUE(clock->WaitForDeadline(clock->Now() + 5000));
    clock->Advance(5000);
  }

  Platform::FakeClock* clock = nullptr;
  Sink sink;
  std::unique_ptr<ServerNotificationAnalyzer> analyzer;
};

// Each case is one burst whose pushes fall into a single quiet period. A move of an item whose add
// is still pending turns into a delete of the old path and an add of the new one, while a move
// followed by a delete of its target leaves just a delete of the source. An update of \F swallows
// the earlier one of \F\G but leaves \H alone.
TEST_F(AnalyzerTest, ABurstIsFoldedPerPathAndDeliveredInOrder) {
  struct Case {
    const char* name;
    std::vector<ServerNotice> pushes;
    std::vector<std::string> delivered;
  } cases[] = {
      {"add then delete", {Push("add", u"\\X"), Push("delete", u"\\X")}, {"Delete \\X"}},
      {"delete then add", {Push("delete", u"\\X"), Push("add", u"\\X")}, {"Add \\X"}},
      {"add then move", {Push("add", u"\\X"), Push("move", u"\\Y", u"\\X")}, {"Delete \\X", "Add \\Y"}},
      {"move then move", {Push("move", u"\\Y", u"\\X"), Push("move", u"\\Z", u"\\Y")}, {"Move \\X>\\Y", "Move \\Y>\\Z"}},
      {"move then delete", {Push("move", u"\\Y", u"\\X"), Push("delete", u"\\Y")}, {"Delete \\X"}},
      {"folder update covers its content",
       {Push("update", u"\\F\\G"), Push("resource_sync", u"\\F"), Push("update", u"\\H")},
       {"Update \\F", "Update \\H"}},
      {"a file's update is not recorded", {Push("update", u"\\a.txt", u"", u"file")}, {}},
      {"unknown action", {Push("file_lock", u"\\X"), Push("add", u"\\Y")}, {"Add \\Y"}},
      {"cancel shared", {Push("cancel_shared", u"S")}, {"Delete \\Collaborative\\S"}},
      {"move onto a pending add", {Push("add", u"\\Y"), Push("rename", u"\\Y", u"\\X")}, {"Move \\X>\\Y", "Add \\Y"}},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared without the lock, which holds because the thread was seen idle at the end of the
    // case before.
    sink.seen.clear();
    for (const ServerNotice& push : c.pushes) Add(push);
    // A push that is not recorded sets no deadline, so Quiet would wait for one in vain. Nothing
    // pending and no sleeper on the clock is the proof here.
    if (c.delivered.empty() && c.pushes.size() == 1) {
      EXPECT_EQ(analyzer->PendingCount(), 0u);
      EXPECT_TRUE(clock->WaitForNoSleepers()) << "the thread is not woken";
      continue;
    }
    Quiet();
    if (c.delivered.empty()) continue;
    ASSERT_TRUE(sink.WaitFor(c.delivered.size()));
    // Once the thread is idle the batch is complete, so the comparison also catches a delivery too
    // many, which the wait for a count would let through.
    ASSERT_TRUE(clock->WaitForNoSleepers()) << "idle again";
    EXPECT_EQ(sink.Seen(), c.delivered);
  }
}

TEST_F(AnalyzerTest, APushStartsTheQuietPeriodOverButAChangeWaitsAtMostTheBound) {
  Start();
  analyzer->Add(Push("add", u"\\first"));
  // A push every 4 s: each starts the quiet period over.
  for (int i = 0; i < 14; ++i) {
    // Confirms that the latest push moved the deadline to 5 s from now; advancing by 4 s then
    // always stops 1 s short of it.
    ASSERT_TRUE(clock->WaitForDeadline(clock->Now() + 5000));
    clock->Advance(4000);
    analyzer->Add(Push("add", u"\\p" + Platform::Utf8ToUtf16(std::to_string(i))));
    EXPECT_TRUE(sink.Seen().empty()) << i;
  }
  // 56 s have passed; the wait ends 60 s after the first push.
  ASSERT_TRUE(clock->WaitForDeadline(clock->Now() + 4000));
  // The last push alone would allow a wait until 61 s (56 + 5), so it is the 60 s bound that ends
  // it. The 15 deliveries are the first push and the 14 of the loop.
  clock->Advance(4000);
  ASSERT_TRUE(sink.WaitFor(15));
  EXPECT_EQ(sink.Seen().front(), "Add \\first");
}

TEST_F(AnalyzerTest, APushWhileTheOwnerBlocksInADeliveryReturnsAtOnce) {
  Start();
  // Set before the first push, so no delivery can be reading the flag yet.
  sink.block = true;
  analyzer->Add(Push("add", u"\\a"));
  Quiet();
  ASSERT_TRUE(sink.WaitFor(1));
  analyzer->Add(Push("add", u"\\b"));  // would hang here if the batch were delivered under the lock
  // The batch with \a has already left the pending set, so only \b is counted, although the
  // delivery of \a has not returned.
  EXPECT_EQ(analyzer->PendingCount(), 1u);
  sink.Release();
  // The clock has stood still since \b was pushed, so its deadline is still 5000 ms away when the
  // released thread comes back to wait.
  Quiet();
  ASSERT_TRUE(sink.WaitFor(2));
  EXPECT_EQ(sink.Seen(), (std::vector<std::string>{"Add \\a", "Add \\b"}));
}

}  // namespace
