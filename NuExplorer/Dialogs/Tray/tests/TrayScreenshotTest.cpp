// Screenshots of the tray windows, kept in the test's working folder: the
// sync list with seven records, the failed-items strip and the home window
// in its signed-in look.
#include <gtest/gtest.h>

#include "NuExplorer/Dialogs/Tray/TrayShowFailedDlg.h"
#include "NuExplorer/Dialogs/Tray/TraySyncListCtrl.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayHomeFixture.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "Platform/Gdi/Capture.h"

namespace {

// Puts tray windows on screen, reads their pixels back and saves each as a PNG, with a few direct
// checks on state or colour beside the picture. The list test fills an account's conflicts and the
// list's queue by hand, refreshes, checks the child windows and only then captures. The strip and
// home tests show a window and capture it the same way. The bridge here supplies the captions, and
// it is a local of the test, so it is set before the list exists and taken out again before the
// test returns.
class CaptionBridge : public IgnoringBridge {
 public:
  CString GetLocalString(const CStringA& key) override {
    if (key == "SYSTRAY_STATUS_FAIL_CRASH_COUNT") return u"%s failed";
    if (key == "SYSTRAY_STATUS_UPTODATE") return u"Up to date";
    return CString(key);
  }
};

Platform::Pixels Capture(CWnd& window) {
  ::RedrawWindow(window.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // The repaint can leave messages in the thread's queue, so they are handled before the pixels
  // are read.
  traytest::Drain();
  Platform::Pixels pixels;
  Platform::CaptureWindow(window.m_hWnd, false, &pixels);
  return pixels;
}

TEST(TrayScreenshots, SyncListWithSevenRecords) {
  traytest::ScopedScale scale(1.0f);
  CaptionBridge bridge;
  UIProgram::SetBridge(&bridge);
  {
    CDevAvizeMainDlg main;
    MainWindowTestAccount account(u"key-ann", u"ann");
    CAccountManager::GetInstance()->SetActiveAccount(&account);
    ConflictList& conflicts = main.GetFolderSyncManager()->Conflicts();
    // The failure count is made of real conflict records, and Recount follows once all are in.
    // 1234 of them go through "%s failed" and come out as "1,234 failed".
    for (int i = 0; i < 1234; ++i) conflicts.Add("ann", u"C:\\f", u"C:\\x", {}, u"C:\\y", {});
    conflicts.Recount("ann");

    traytest::Parent parent(400, 520);
    CTraySyncListCtrl list(&parent);
    ASSERT_TRUE(list.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | 0x800, CRect(0, 0, 376, 520), &parent, 1290));
    list.MoveWindow(0, 0, 376, 520);
    struct Row {
      const char16_t* path;
      int status;
      bool folder;
    } rows[] = {{u"C:\\home\\ann\\Drive\\Reports", 16, true},
                {u"C:\\home\\ann\\Drive\\Budget for the second half of the fiscal year 2026.xlsx", 18, false},
                {u"C:\\home\\ann\\Drive\\copy.docx", 13, false},
                {u"C:\\home\\ann\\Drive\\broken.pdf", 36, false},
                {u"C:\\home\\ann\\Drive\\notes.txt", 17, false},
                {u"C:\\home\\ann\\Drive\\photo.png", 26, false},
                {u"C:\\home\\ann\\Drive\\later.zip", 2, false}};
    // The records go straight into the queue. Seven is one more than the six rows on view, which
    // is what brings up the scrollbar.
    for (const Row& row : rows) {
      TraySyncItemInfo record;
      record.accountId = "ann";
      record.fullPath = row.path;
      record.syncStatus = row.status;
      if (row.folder) record.isDirectory = true;
      list.m_queue.push_back(record);
    }
    list.m_footerSwitch = 1;
    list.RefreshList();
    EXPECT_TRUE(list.m_scrollbar.GetStyle() & WS_VISIBLE);
    EXPECT_TRUE(list.m_btnFailCount.GetStyle() & WS_VISIBLE);
    EXPECT_EQ(list.m_btnFailCount.m_strText, CString(u"1,234 failed"));
    // Index 2 is copy.docx, whose status 13 counts as in progress.
    EXPECT_TRUE(list.m_rows[2].m_spinner.GetStyle() & WS_VISIBLE) << "the running row's spinner";
    const Platform::Pixels shot = Capture(parent);
    EXPECT_TRUE(Platform::SavePng(shot, "tray-sync-list.png"));
    list.DestroyWindow();
    // The account is a local of this block, so the manager must let go of it before it is
    // destroyed.
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  }
  UIProgram::SetBridge(nullptr);
}

TEST(TrayScreenshots, FailureStrip) {
  traytest::Parent home(400, 120);
  TrayShowFailedDlg strip(&home);
  ASSERT_TRUE(strip.Create(TrayShowFailedDlg::kTemplateId, &home));
  strip.SetWindowPos(nullptr, 0, 40, 400, 38, SWP_NOZORDER);
  strip.ShowWindow(SW_SHOW);
  const Platform::Pixels shot = Capture(strip);
  EXPECT_TRUE(Platform::SavePng(shot, "failure-strip.png"));
  // Stops here on an empty capture, as the samples below need real pixels. At the created height
  // of 38 the first one is taken in row 19.
  ASSERT_GT(shot.height, 10);
  EXPECT_EQ(shot.At(300, shot.height / 2), RGB(255, 214, 214)) << "RGB(255, 214, 214)";
  EXPECT_EQ(shot.At(300, 0), RGB(17, 17, 17)) << "the top edge";
  strip.DestroyWindow();
}

class TrayHomeScreenshot : public traytest::TrayHomeTest {};

TEST_F(TrayHomeScreenshot, SignedInLook) {
  Ui([&] {
    m_home->SendMessage(UM_ACCOUNT_LOGIN, 0, 0);
    m_home->ShowWindow(SW_SHOWNOACTIVATE);
    const Platform::Pixels shot = Capture(*m_home);
    EXPECT_TRUE(Platform::SavePng(shot, "tray-home.png"));
    EXPECT_EQ(shot.width, 600);
    m_home->ShowWindow(SW_HIDE);
  });
}

}  // namespace
