// The tray sync list: the failure-count button by the active account's
// count, the scrollbar from the seventh record, and the refresh throttle on
// the fake clock.
#include <gtest/gtest.h>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/Tray/TraySyncListCtrl.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayTestSupport.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestBridge.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "Platform/Controls/ScrollInfo.h"
#include "Platform/Thread/FakeClock.h"

namespace {

// Checks the tray list on a fake clock: how often it may refresh, what its failure button says and
// how its rows follow the scrollbar. The first two tests call static functions with plain numbers.
// The others use a fixture that installs the clock and the bridge before it creates the main
// window and the list, and takes them down in the opposite order. Most tests push records or
// conflicts in directly and call Refresh, which first moves the clock past the throttle, since
// RefreshList alone may be refused.
class TextBridge : public IgnoringBridge {
 public:
  CString GetLocalString(const CStringA& key) override {
    if (key == "SYSTRAY_STATUS_FAIL_CRASH_COUNT") return u"%s failed";
    return CString(key);
  }
};

TEST(TraySyncListThrottle, IntervalFromTheRefusedRequests) {
  // Few refusals shorten the interval and many lengthen it: from 100, none or one gives 50, two
  // give 75 and nine give 250. The results stay between 50 and 250, so 40 refusals at 250 change
  // nothing.
  struct Case {
    int interval, refused, next;
  } cases[] = {{100, 1, 50}, {100, 2, 75}, {100, 9, 250}, {50, 3, 150}, {100, 0, 50}, {250, 40, 250}};
  for (const Case& c : cases)
    EXPECT_EQ(CTraySyncListCtrl::NextRefreshInterval(c.interval, c.refused), c.next) << c.interval << "," << c.refused;
}

TEST(TraySyncListThrottle, CountTexts) {
  EXPECT_EQ(CTraySyncListCtrl::FailCountText(1234), CString(u"1,234"));
  EXPECT_EQ(CTraySyncListCtrl::FailCountText(99999), CString(u"99,999"));
  // 99,999 is the highest number written out. From 100,000 on the text stays there with a plus
  // sign.
  EXPECT_EQ(CTraySyncListCtrl::FailCountText(100000), CString(u"99,999+"));
  EXPECT_EQ(CTraySyncListCtrl::FailCountText(7), CString(u"7"));
}

class TraySyncListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock comes first so that the windows made below, and the list's timer, run on it from
    // the start.
    m_clock = &Platform::FakeClock::Install();
    UIProgram::SetBridge(&m_bridge);
    m_main = std::make_unique<CDevAvizeMainDlg>();
    ASSERT_TRUE(m_list.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | 0x800, CRect(0, 0, 376, 500), &m_parent, 1290));
    m_list.MoveWindow(0, 0, 376, 500);
  }
  void TearDown() override {
    // The account goes first, and the list is destroyed while the main window it reaches still
    // exists.
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    m_list.DestroyWindow();
    m_main.reset();
    UIProgram::SetBridge(nullptr);
    Platform::FakeClock::Uninstall();
  }
  void SetFailures(int count) {
    ConflictList& conflicts = m_main->GetFolderSyncManager()->Conflicts();
    // Without this the records of an earlier case would add up with the new ones.
    conflicts.Clear("ann");
    // The paths repeat after 26 records, so record 27 has the path of record 1 again. The count is
    // of records and not of different paths.
    for (int i = 0; i < count; ++i)
      conflicts.Add("ann", std::u16string(u"C:\\f") + std::u16string(1, char16_t(u'a' + i % 26)), u"C:\\x", {}, u"C:\\y", {});
    conflicts.Recount("ann");
  }
  // A refresh that runs: past any interval.
  void Refresh() {
    m_clock->Advance(1000);
    m_list.RefreshList();
  }
  bool Shown(CWnd& button) { return button.IsWindowVisible() != FALSE; }

  // Declared ahead of the parent and the list, so both are built at scale 1 and the pixel sums in
  // the tests hold.
  traytest::ScopedScale m_scale{1.0f};
  Platform::FakeClock* m_clock = nullptr;
  TextBridge m_bridge;
  std::unique_ptr<CDevAvizeMainDlg> m_main;
  traytest::Parent m_parent{400, 600};
  CTraySyncListCtrl m_list{&m_parent};
  MainWindowTestAccount m_account{u"key-ann", u"ann"};
};

TEST_F(TraySyncListTest, TheFailureCountButtonFollowsTheActiveAccount) {
  Refresh();
  EXPECT_FALSE(Shown(m_list.m_btnFailCount)) << "no account, nothing changes";
  CAccountManager::GetInstance()->SetActiveAccount(&m_account);
  struct Case {
    int count;
    const char16_t* caption;  // null: all three hidden
  } cases[] = {{1234, u"1,234 failed"}, {0, nullptr}, {100000, u"99,999+ failed"}};
  // The 0 stands between two counts above it, so the button has to hide after being shown and then
  // come back.
  for (const Case& c : cases) {
    SetFailures(c.count);
    Refresh();
    EXPECT_EQ(Shown(m_list.m_btnFailCount), c.caption != nullptr) << c.count;
    EXPECT_FALSE(Shown(m_list.m_btnPause));
    EXPECT_FALSE(Shown(m_list.m_btnResume));
    if (c.caption) {
      EXPECT_EQ(m_list.m_btnFailCount.m_strText, CString(c.caption));
      EXPECT_TRUE(m_list.m_btnFailCount.IsWindowEnabled());
    }
  }
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  // The button still shows the last case of 100000. The count drops to 0, but with no active
  // account that must not hide it.
  SetFailures(0);
  Refresh();
  EXPECT_TRUE(Shown(m_list.m_btnFailCount)) << "without an account the buttons keep their state";
}

TEST_F(TraySyncListTest, TheSeventhRecordShowsTheScrollbarAndReLaysTheRowsOnce) {
  TraySyncItemInfo record;
  record.accountId = "ann";
  record.syncStatus = 16;
  for (int i = 0; i < 6; ++i) {
    record.fullPath = u"C:\\r" + std::u16string(1, char16_t(u'0' + i));
    m_list.m_queue.push_back(record);
  }
  Refresh();
  EXPECT_FALSE(m_list.m_scrollbar.IsWindowVisible());
  EXPECT_EQ(m_list.m_rows[5].Item().fullPath, u"C:\\r5");
  record.fullPath = u"C:\\r6";
  m_list.m_queue.push_back(record);
  Refresh();
  // A second refresh with the scrollbar already up must not lay the rows out again, which the
  // count of 1 confirms.
  Refresh();
  EXPECT_TRUE(m_list.m_scrollbar.IsWindowVisible());
  EXPECT_EQ(m_list.m_nRelayouts, 1);
  CRect row;
  m_list.m_rows[1].GetWindowRect(&row);
  // 412 divided by 6 is 68 in whole pixels, the remainder being dropped.
  EXPECT_EQ(row.Height(), (500 - 88) / 6);
  // One row down shows the seventh record in the last row; no further.
  for (int i = 0; i < 3; ++i) {
    // Seven records in six rows leave one step to scroll, so the second and third step down must
    // stay at position 1.
    m_list.m_scrollbar.SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
    Refresh();
  }
  EXPECT_EQ(m_list.m_scrollbar.GetScrollPosition(), 1);
  EXPECT_EQ(m_list.m_rows[5].Item().fullPath, u"C:\\r6");

  m_list.ResetList();
  EXPECT_TRUE(m_list.m_queue.empty());
  // Emptying the queue is not enough: the rows must also forget the records they were showing.
  EXPECT_TRUE(m_list.m_rows[0].Item().fullPath.empty());
}

TEST_F(TraySyncListTest, ARequestWithinTheIntervalIsRefusedAndTheNextTimerTickRunsIt) {
  Refresh();  // runs; no refusals: the interval becomes 50
  EXPECT_EQ(m_list.m_refreshInterval, 50);
  const ULONGLONG ran = m_list.m_lastRefreshTick;
  m_clock->Advance(30);
  m_list.RefreshList();
  EXPECT_EQ(m_list.m_lastRefreshTick, ran) << "refused";
  EXPECT_EQ(m_list.m_refusedCount, 1);
  // A refused request leaves its own tick plus one behind, here 31 after the last run. A pending
  // tick later than the last refresh marks a request still to be met.
  EXPECT_EQ(m_list.m_pendingTick, ran + 30 + 1);
  m_clock->Advance(500);  // timer 1 posts 4024
  // The refresh comes by way of a timer and a posted message, so the queue has to be handled
  // before the fields are read.
  traytest::Drain();
  traytest::Drain();
  EXPECT_EQ(m_list.m_refusedCount, 0);
  EXPECT_GT(m_list.m_lastRefreshTick, ran);
  // Equal ticks mean that no request is waiting any more.
  EXPECT_EQ(m_list.m_pendingTick, m_list.m_lastRefreshTick);
  EXPECT_EQ(m_list.m_refreshInterval, 50);
}

}  // namespace
