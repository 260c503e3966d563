// Publishing item states: what the observers of the status map are told.
#include "NuExplorer/Sync/SyncStatusPublisher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SyncTestSupport.h"

namespace {

using OrbDataStructure::ObserverAction;

// "<action> <account> <path> <state> size=<n|-> dir=<0|1|-> old=<path|-> t=<0|1>" per element,
// "<action> <account> <path>" per key.
class RecordingObserver : public SyncStatusMapObserver {
 public:
  using SyncStatusMapObserver::Update;
  // Bulk notices leave only a mark, which is enough to make an exact comparison of the calls fail
  // if one arrives unexpectedly.
  void Update(ObserverAction action, const std::vector<std::pair<const SyncStatusKey, SyncStatusInformation>>&) override {
    calls.push_back(U8(OrbDataStructure::ObserverActionToWString(action)) + " vector");
  }
  void Update(ObserverAction action, const std::pair<const SyncStatusKey, SyncStatusInformation>& e) override {
    const SyncStatusInformation& v = e.second;
    calls.push_back(U8(OrbDataStructure::ObserverActionToWString(action)) + " " + e.first.first + " " +
                    U8(e.first.second.native()) + " " + U8(ToString(v.state)) +
                    " size=" + (v.fileSize ? std::to_string(*v.fileSize) : "-") +
                    " dir=" + (v.isDirectory ? std::to_string(*v.isDirectory) : "-") +
                    " old=" + (v.oldPath ? U8(v.oldPath->native()) : "-") + " update=" + std::to_string(v.updateOnly));
    // Kept apart from the text because some times come from the clock and can only be compared by
    // range. Only this overload adds one, so calls and times share indexes until a notice of
    // another kind, such as a removal, arrives.
    times.push_back(v.occurrenceTime);
  }
  void Update(ObserverAction action) override { calls.push_back(U8(OrbDataStructure::ObserverActionToWString(action))); }
  void Update(ObserverAction action, const Callable&) override {
    calls.push_back(U8(OrbDataStructure::ObserverActionToWString(action)) + " callable");
  }
  void Update(ObserverAction action, const std::vector<SyncStatusKey>&) override {
    calls.push_back(U8(OrbDataStructure::ObserverActionToWString(action)) + " keys");
  }
  void Update(ObserverAction action, const SyncStatusKey& key) override {
    calls.push_back(U8(OrbDataStructure::ObserverActionToWString(action)) + " " + key.first + " " +
                    U8(key.second.native()));
  }

  std::vector<std::string> calls;
  std::vector<std::int64_t> times;
};

// Attaches the observer before each test, so its record starts with the first change the test
// makes.
struct StatusTest : ::testing::Test {
  void SetUp() override { publisher.Attach(observer); }
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  SyncStatusPublisher publisher;
};

TEST_F(StatusTest, PublishingAKeyTwiceAddsThenOverwritesEveryField) {
  publisher.Publish("acct", u"C:\\S\\a.txt", {SyncStatus::PendingUpload, 10, false, std::nullopt, 5, false});
  // The second value replaces the first whole instead of being merged into it: the size 10 becomes
  // empty because the new value has none.
  publisher.Publish("acct", u"C:\\S\\a.txt", {SyncStatus::Renamed, std::nullopt, true, u"C:\\S\\old.txt", 6, true});
  EXPECT_EQ(observer->calls, (std::vector<std::string>{
                                 "Added acct C:\\S\\a.txt PendingUpload size=10 dir=0 old=- update=0",
                                 "Modified acct C:\\S\\a.txt Renamed size=- dir=1 old=C:\\S\\old.txt update=1"}));
  EXPECT_EQ(observer->times, (std::vector<std::int64_t>{5, 6}));
}

TEST_F(StatusTest, UpdateAndFinish) {
  const std::int64_t before = SyncStatusNow();
  publisher.Finish("acct", u"C:\\S\\never", SyncStatus::Done);
  EXPECT_TRUE(observer->calls.empty()) << "finishing an unpublished key sends nothing";

  // Updating an unknown key creates its entry with nothing but the state and the current time.
  publisher.Update("acct", u"C:\\S\\b", SyncStatus::Uploading);
  ASSERT_EQ(observer->calls.size(), 1u);
  EXPECT_EQ(observer->calls[0], "Added acct C:\\S\\b Uploading size=- dir=- old=- update=0");
  EXPECT_GE(observer->times[0], before);

  publisher.Publish("acct", u"C:\\S\\c", {SyncStatus::PendingDownload, 3, false, std::nullopt, 1, false});
  publisher.Update("acct", u"C:\\S\\c", SyncStatus::Downloading);
  publisher.Finish("acct", u"C:\\S\\c", SyncStatus::Downloaded);
  // Skips the notice for b. For c, Finish sends two notices: the final state as a modification,
  // then the removal, so observers see how the item ended before it disappears.
  EXPECT_EQ(std::vector<std::string>(observer->calls.begin() + 1, observer->calls.end()),
            (std::vector<std::string>{"Added acct C:\\S\\c PendingDownload size=3 dir=0 old=- update=0",
                                      "Modified acct C:\\S\\c Downloading size=3 dir=0 old=- update=0",
                                      "Modified acct C:\\S\\c Downloaded size=3 dir=0 old=- update=0",
                                      "Removed acct C:\\S\\c"}));
  // Index 0 is b, 1 is c as published with time 1, 2 its update and 3 its final state. The removal
  // carries no time.
  EXPECT_EQ(observer->times[2], 1) << "an update keeps the time";
  EXPECT_GE(observer->times[3], before) << "the final state is stamped now";
  publisher.Finish("acct", u"C:\\S\\c", SyncStatus::Done);
  // One notice for b and four for c; finishing c again adds none, since its entry is gone.
  EXPECT_EQ(observer->calls.size(), 5u) << "gone after its final state";
}

// Keys are compared exactly, although Windows paths usually ignore letter case: A.txt and a.txt do
// not overwrite each other, and neither do equal paths of two accounts.
TEST_F(StatusTest, KeysDifferingInLetterCaseOrAccountAreEntriesOfTheirOwn) {
  publisher.Update("acct", u"C:\\S\\A.txt", SyncStatus::Pending);
  publisher.Update("acct", u"C:\\S\\a.txt", SyncStatus::Pending);
  publisher.Update("other", u"C:\\S\\a.txt", SyncStatus::Pending);
  // Finding the text at position 0 means the call starts with it; a Modified here would show that
  // two keys had been taken for one.
  for (const std::string& call : observer->calls) EXPECT_EQ(call.rfind("Added ", 0), 0u) << call;
  EXPECT_EQ(observer->calls.size(), 3u);
}

TEST_F(StatusTest, DetachRemovesEveryEntryOfTheObserver) {
  auto second = std::make_shared<RecordingObserver>();
  publisher.Attach(observer);  // now twice
  publisher.Attach(second);
  publisher.Update("acct", u"C:\\S\\x", SyncStatus::Pending);
  // A single update reaches the observer twice, once for each time it was attached.
  EXPECT_EQ(observer->calls.size(), 2u);
  // One Detach ends both attachments, and the second observer goes on receiving.
  publisher.Detach(observer);
  publisher.Update("acct", u"C:\\S\\x", SyncStatus::Syncing);
  EXPECT_EQ(observer->calls.size(), 2u);
  EXPECT_EQ(second->calls, (std::vector<std::string>{"Added acct C:\\S\\x Pending size=- dir=- old=- update=0",
                                                     "Modified acct C:\\S\\x Syncing size=- dir=- old=- update=0"}));
}

}  // namespace
