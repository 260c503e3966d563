// The recycle agent against scripted trash views on their pipes and the
// test server's trash.
#include <gtest/gtest.h>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Notify/DriveNotifyDispatch.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"
#include "NuExplorer/Recycle/tests/RecycleFixture.h"
#include "Platform/Thread/FakeClock.h"

namespace {

using namespace recycle_test;

// Installs a fake clock at `start` milliseconds for the scope's lifetime and removes it on the way
// out, also when an ASSERT leaves the test early. Two scopes must not overlap, because the clock
// is installed for the whole program and the first destructor to run would take it away from both.
class FakeClockScope {
 public:
  explicit FakeClockScope(ULONGLONG start) : clock(Platform::FakeClock::Install(start)) {}
  ~FakeClockScope() { Platform::FakeClock::Uninstall(); }
  Platform::FakeClock& clock;
};

// Follows three refreshes inside one 5000 ms interval: the first runs at once, the second is put
// off, the third is dropped because one is already waiting.
TEST_F(RecycleTest, RefreshesWithinTheIntervalAreThrottledToOneDelayedRefresh) {
  Seed({{"trash", Trash(3)}});
  MakeDrive();
  quillet_test::TagLines lines({u"Recycle"});
  FakeClockScope fake(5000000);
  m_agent->RefreshRecycle(kRoot, 5000);
  // The last tick is the fake clock's time at the refresh, which is what the next call is measured
  // against.
  EXPECT_EQ(m_agent->LastRefreshTick(), 5000000);
  EXPECT_FALSE(m_agent->DelayedRefreshPending());

  fake.clock.Advance(1000);
  m_agent->RefreshRecycle(kRoot, 5000);
  EXPECT_EQ(quillet_test::TagLines::Count(u"RefreshRecycle Congestion Control (1000 < 5000)"), 1u);
  EXPECT_TRUE(m_agent->DelayedRefreshPending());
  // One delayed refresh, 4100 ms later.
  ASSERT_TRUE(fake.clock.WaitForOnlySleeper(5001000 + 4100));
  // A second waiting refresh would show up as a second sleeper on the fake clock, and the last
  // tick still has to be that of the first refresh, since nothing has run since.
  m_agent->RefreshRecycle(kRoot, 5000);
  EXPECT_EQ(fake.clock.Sleepers(), 1u) << "a third refresh meanwhile is dropped";
  EXPECT_EQ(m_agent->LastRefreshTick(), 5000000);

  // The sleeper's deadline is 5001000 + 4100 = 5005100, which is 100 ms past the end of the
  // interval at 5005000, so the delayed refresh is not throttled in its turn.
  fake.clock.Advance(4100);
  // The delayed refresh runs on another thread, so the tick and the pending flag are only settled
  // once the agent is idle.
  ASSERT_TRUE(m_agent->WaitIdle(20000));
  EXPECT_EQ(m_agent->LastRefreshTick(), 5005100);
  EXPECT_FALSE(m_agent->DelayedRefreshPending());
  EXPECT_EQ(quillet_test::TagLines::Count(u"CRecycleAgent::RefreshRecycleCongestionControlProc: 5000"), 1u);
}

TEST_F(RecycleTest, ALastTickOfZeroOrBelowOrNoIntervalDoesNotThrottle) {
  Seed({});
  MakeDrive();
  {
    // The tick as a signed 32-bit value is negative.
    FakeClockScope fake(0x80000000ULL + 1000);
    // The tick is kept as a signed 32-bit value: 0x80000000 + 1000 becomes -2147482648.
    m_agent->RefreshRecycle(kRoot, 5000);
    ASSERT_LT(m_agent->LastRefreshTick(), 0);
    // Only 10 ms have passed, far less than the interval, so the second refresh gets through
    // solely because the last tick is below zero.
    fake.clock.Advance(10);
    m_agent->RefreshRecycle(kRoot, 5000);
    EXPECT_FALSE(m_agent->DelayedRefreshPending());
    EXPECT_EQ(m_agent->LastRefreshTick(), static_cast<INT32>(0x80000000U + 1010));
  }
  // No interval: never throttled.
  FakeClockScope fake(7000000);
  m_agent->RefreshRecycle(kRoot, 0);
  fake.clock.Advance(1);
  // The refresh before this one left a positive last tick of 7000000, so only the interval of 0
  // can let this one through 1 ms later.
  m_agent->RefreshRecycle(kRoot, 0);
  EXPECT_FALSE(m_agent->DelayedRefreshPending());
  EXPECT_EQ(m_agent->LastRefreshTick(), 7000001);
}

TEST_F(RecycleTest, TheFirstViewWithItemsHasTheListSentToEveryView) {
  Seed({{"trash", Trash(3)}, {"recycleInfo", {{"size", 99}, {"cycle", 30}}}});
  MakeDrive();
  // The slots are spread out with gaps (2, 3, 6) and the first view has no items, so the agent has
  // to go past both a missing slot and an empty view before it finds one with items.
  ScriptedTrashView empty(2, 0), showing(3, 4), later(6, 0);
  ASSERT_TRUE(empty.Started() && showing.Started() && later.Started());
  m_agent->RefreshRecycle(kRoot, 5000);
  // Every view gets the list, including the one that answered 0 and the one that was never asked.
  for (ScriptedTrashView* view : {&empty, &showing, &later}) ASSERT_TRUE(view->WaitFor(kRecycleViewRefresh, 1));
  ASSERT_TRUE(m_agent->WaitIdle(20000));
  EXPECT_EQ(empty.Count(kRecycleViewCount), 1);
  EXPECT_EQ(showing.Count(kRecycleViewCount), 1);
  EXPECT_EQ(later.Count(kRecycleViewCount), 0) << "asking stops at the first view with items";
  const ViewMessage sent = later.Messages().back();
  EXPECT_EQ(sent.magic, 101);
  EXPECT_EQ(sent.root, kRoot);
  EXPECT_EQ(sent.cloudType, 10);
  const TrashPage page = ReadPage(sent.bytes);
  // The total is that of the seeded trash, not the 4 items that the view claimed to show.
  EXPECT_EQ(page.total, 3);
  // 99 comes from the seeded recycleInfo; the sizes of the three items would add up to only 0 + 1
  // + 2 = 3.
  EXPECT_EQ(page.size, 99);
  EXPECT_EQ(page.cycle, 30);
  // The latest deletion comes first: the seed gives T0, T1 and T2 the delete dates 1000, 2000 and
  // 3000.
  EXPECT_EQ(page.keys, (std::vector<CString>{u"T2", u"T1", u"T0"}));
}

TEST_F(RecycleTest, NoViewOrOnlyEmptyViewsGetNothing) {
  Seed({{"trash", Trash(1)}});
  MakeDrive();
  quillet_test::TagLines lines({u"Recycle"});
  m_agent->RefreshRecycle(kRoot, 5000);
  ASSERT_TRUE(m_agent->WaitIdle(20000));
  EXPECT_EQ(quillet_test::TagLines::Count(u"SendData"), 0u);
  // Without a view that has items the server is not even asked for the list.
  EXPECT_EQ(CountPath("/service/waste/list"), 0u);

  ScriptedTrashView empty(0, 0);
  // This test runs on the real clock, so an interval of 0 is needed here; with 5000 the refresh
  // just above would throttle this one.
  m_agent->RefreshRecycle(kRoot, 0);
  ASSERT_TRUE(m_agent->WaitIdle(20000));
  EXPECT_EQ(empty.Count(kRecycleViewCount), 1);
  EXPECT_EQ(empty.Count(kRecycleViewRefresh), 0);
}

TEST_F(RecycleTest, ASilentViewCountsAsEmptyAfterTenSeconds) {
  Seed({{"trash", Trash(2)}});
  MakeDrive();
  // The silent view has the lower slot and is therefore asked first; the refresh must outlast it
  // to reach the view with 2 items.
  ScriptedTrashView silent(0, -1), showing(1, 2);
  FakeClockScope fake(9000000);
  // RefreshRecycle waits for the view's answer on the calling thread, so it needs a thread of its
  // own while the test moves the clock.
  std::thread refresh([&] { m_agent->RefreshRecycle(kRoot, 5000); });
  // Advancing before the refresh has begun its wait would set the deadline 10 seconds later than
  // the test expects, and the join below would hang.
  ASSERT_TRUE(fake.clock.WaitForDeadline(9000000 + 10000));
  fake.clock.Advance(10000);
  refresh.join();
  ASSERT_TRUE(showing.WaitFor(kRecycleViewRefresh, 1));
  // Silence only makes the view count as empty; it is still sent the list.
  ASSERT_TRUE(silent.WaitFor(kRecycleViewRefresh, 1));
  ASSERT_TRUE(m_agent->WaitIdle(20000));
}

// The list goes only to a view served by our shell-extension host.
TEST_F(RecycleTest, AViewOfAnotherProgramIsNeitherAskedNorSentTheList) {
  Seed({{"trash", Trash(2)}});
  MakeDrive();
  static testsupport::TempDir foreignDir("kd-recycle-foreign");
  const std::string foreign = foreignDir.Path() + "/KelmoDriveShellHost";
  // The copy has the host's file name but lies outside the program folder that the fixture set up,
  // so the name alone must not be enough to be accepted.
  if (!std::filesystem::exists(foreign)) std::filesystem::copy_file(testsupport::SelfExe(), foreign);
  ::chmod(foreign.c_str(), 0755);
  // The child serves slot 0 and would answer with 5 items, so if it were asked, the list would be
  // fetched and sent to it.
  testsupport::Child view;
  ASSERT_TRUE(view.Start({.argv = {foreign}, .env = {"KD_RECYCLE_HELPER=view:0:5"}})) << view.Describe();
  ASSERT_TRUE(view.WaitForOutput("ready", std::chrono::seconds(30))) << view.Describe();
  m_agent->RefreshRecycle(kRoot, 5000);
  ASSERT_TRUE(m_agent->WaitIdle(20000));
  view.Stop();
  // The child prints "frame" for each message it can read, a count request as well as a list, so
  // one search covers both.
  EXPECT_EQ(view.Output().find("frame"), std::string::npos) << view.Output();
}

TEST_F(RecycleTest, ThumbnailMessages) {
  Seed({{"thumbnails", json::object({{"5000", "IMG"}})}});
  MakeDrive();
  const struct {
    INT64 number;
    bool marker;
    std::string image;
  } cases[] = {{5000, true, "IMG"}, {5001, true, ""}, {5000, false, ""}};
  // An image arrives only when the number has one and the server's marker is on. In the other
  // cases, an unknown number 5001 or the marker off for 5000, a message is still made, with an
  // empty image.
  for (const auto& c : cases) {
    Seed({{"thumbnails", json::object({{"5000", "IMG"}})}, {"thumbnailMarker", c.marker}});
    CObList items;
    auto* item = new CQuilletTrash;
    item->m_llResourceNo = c.number;
    item->m_strName = u"a.jpg";
    items.AddTail(item);
    const Bytes message = m_agent->MakeThumbnailData(kRoot, items);
    // The list holds bare pointers and does not delete them, so the item is freed here, before the
    // assertion can leave the test.
    delete items.RemoveHead();
    ASSERT_FALSE(message.empty());
    // CMemFile takes a non-const buffer; the archive is opened for loading and only reads from it.
    CMemFile file(const_cast<BYTE*>(message.data()), static_cast<UINT>(message.size()));
    CArchive ar(&file, CArchive::load, 4096);
    INT32 magic = 0, cloud = 0;
    CString root, command;
    // The envelope has to be read field by field in this order, since the thumbnail follows it
    // directly in the stream.
    ar >> magic >> root >> cloud >> command;
    EXPECT_EQ(command, u"THUMBNAIL");
    CTrashThumbnail thumbnail;
    thumbnail.Serialize(ar);
    EXPECT_EQ(std::string(thumbnail.m_Image.begin(), thumbnail.m_Image.end()), c.image);
  }
  // Not a consumer-storage drive: no message.
  CObList none;
  EXPECT_TRUE(m_agent->MakeThumbnailData(u"Q:\\", none).empty());
}

TEST_F(RecycleTest, AnUnreadableListShowsTheRefreshError) {
  Seed({{"trash", Trash(1)}});
  MakeDrive();
  // The view needs at least one item; otherwise the list would never be requested and the fault
  // below never met.
  ScriptedTrashView showing(0, 1);
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/waste/list"}, {"kind", "error"}, {"status", 500}}}));
  m_agent->RefreshRecycle(kRoot, 5000);
  ASSERT_TRUE(m_host.WaitFor("message", 1));
  ASSERT_TRUE(m_agent->WaitIdle(20000));
  EXPECT_EQ(showing.Count(kRecycleViewRefresh), 0);
  const auto shown = m_host.Of("message");
  // The two values are the integer arguments of ShowMessage, as the recording host stores them.
  EXPECT_EQ(shown[0].values, (std::vector<int>{1, 1}));
  EXPECT_NE(shown[0].text.Find(u"휴지통 갱신중 오류가 발생했습니다."), -1);
}

TEST_F(RecycleTest, DeletionQuestions) {
  Seed({});
  MakeDrive();
  const struct {
    std::vector<INT32> types;
    const char16_t* text;  // part of the question; null: the no-items notice
  } cases[] = {{{}, nullptr},
               {{2}, u"이 폴더를 완전히 삭제하시겠습니까?"},
               {{3}, u"이 파일을 완전히 삭제하시겠습니까?"},
               // A type other than folder or file is counted.
               {{0}, u"1개의 항목을 완전히 삭제하시겠습니까?"},
               {{2, 3, 3}, u"3개의 항목을 완전히 삭제하시겠습니까?"}};
  for (const auto& c : cases) {
    m_host.Clear();
    CObList items;
    for (INT32 type : c.types) {
      auto* item = new CQuilletTrash;
      item->m_nType = type;
      items.AddTail(item);
    }
    // Each selection is asked about twice: answer 6 confirms and 7 declines. An empty selection is
    // never confirmed, whatever the answer.
    for (int answer : {6, 7}) {
      m_host.SetAnswer(answer);
      const bool confirmed = m_agent->ConfirmDeleteItems(kRoot, items);
      EXPECT_EQ(confirmed, c.text && answer == 6);
    }
    if (c.text) {
      // One question for each of the two answers; the expected text is only a part of it.
      ASSERT_EQ(m_host.Of("ask").size(), 2u);
      EXPECT_NE(m_host.Of("ask")[0].text.Find(c.text), -1) << CStringA(m_host.Of("ask")[0].text).GetString();
    } else {
      EXPECT_EQ(m_host.Of("notice").size(), 2u);
      EXPECT_TRUE(m_host.Of("ask").empty());
    }
    while (!items.IsEmpty()) delete items.RemoveHead();
  }
  m_host.Clear();
  // With the confirming answer set, the refusal for a count of 0 can only come from the count
  // itself.
  m_host.SetAnswer(6);
  EXPECT_FALSE(m_agent->ConfirmDeleteAll(kRoot, 0));
  EXPECT_EQ(m_host.Of("notice").size(), 1u);
  EXPECT_TRUE(m_agent->ConfirmDeleteAll(kRoot, 12));
  EXPECT_NE(m_host.Of("ask").at(0).text.Find(u"12개의 항목"), -1);
}

}  // namespace

// The push handlers' refresh, installed as the program does, reaches the
// views of the current account's drive; an id naming another account or no
// signed-in account refreshes nothing.
TEST_F(RecycleTest, PushesThroughTheDriveDispatchRefreshTheAccountsTrashViews) {
  Seed({{"trash", Trash(2)}});
  MakeDrive();
  m_holder->m_AccountData.m_strUniqueKey = u"acct";
  // Undoes the program-wide hooks and active account even when an assertion ends the test early.
  // It runs before TearDown destroys the agent and the account that they refer to.
  struct Restore {
    ~Restore() {
      SetNotifyMountHooks({});
      CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    }
  } restore;
  CAccountManager::GetInstance()->SetActiveAccount(m_holder.get());
  InstallPushRecycleRefresh(*m_agent);
  EXPECT_EQ(RecycleRootOfAccount(u""), kRoot);
  EXPECT_EQ(RecycleRootOfAccount(u"acct"), kRoot);
  // An id that names another account gives an empty root, which is why the "other" case below
  // refreshes nothing.
  EXPECT_EQ(RecycleRootOfAccount(u"other"), u"");

  ScriptedTrashView view(0, 2);
  ASSERT_TRUE(view.Started());
  FakeClockScope fake(3000000);
  struct Case {
    const char* action;
    const char16_t* accountId;
    bool signedIn;
    int refreshes;
  } cases[] = {
      {"restore", u"", true, 1},        {"delete", u"", true, 1},  {"recycled_clear", u"", true, 1},
      {"recycled_clear", u"acct", true, 1}, {"delete", u"other", true, 0}, {"delete", u"", false, 0},
      {"update", u"", true, 0},
  };
  // A running total, because the view keeps its messages from case to case: it goes 1, 2, 3, 4 and
  // then stays at 4 for the last three cases.
  int expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + Platform::Utf16ToUtf8(c.accountId));
    CAccountManager::GetInstance()->SetActiveAccount(c.signedIn ? m_holder.get() : nullptr);
    NotifyData record;
    record.action = c.action;
    record.clientKey = "other|someone-else";
    record.path = u"Docs/a.txt";
    record.auxName = c.accountId;
    DriveDoNotify(*m_drive, record);
    ASSERT_TRUE(m_agent->WaitIdle(20000));
    expected += c.refreshes;
    // The view reads what was sent on a thread of its own.
    if (c.refreshes) EXPECT_TRUE(view.WaitFor(kRecycleViewRefresh, expected));
    // The exact count also catches a refresh too many, which the wait above would let pass.
    EXPECT_EQ(view.Count(kRecycleViewRefresh), expected);
    // Past the throttle's interval for the next case.
    fake.clock.Advance(5000);
  }
  // Each case moved the clock by the full 5000 ms, so no push was throttled and none may be left
  // waiting.
  EXPECT_FALSE(m_agent->DelayedRefreshPending());
}
