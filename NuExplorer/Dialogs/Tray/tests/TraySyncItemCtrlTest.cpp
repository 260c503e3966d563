// A row of the tray sync list: its icons and spinner by status, the folder
// icon, the transfer percentage, and what a double click shows.
#include <gtest/gtest.h>

#include <fstream>

#include "NuExplorer/Dialogs/Tray/TraySyncItemCtrl.h"
#include "NuExplorer/Dialogs/Tray/tests/TrayTestSupport.h"
#include "NuExplorer/UIInterfaces/tests/FileManagerService.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

// Drives a single row of the tray list through SetItem and window messages, then reads its icon,
// spinner, text and the calls it caused. The plain fixture needs only a visible parent. The
// derived one adds a main window object for the conflict records, a private session bus with a
// file manager that notes its calls, a folder with three files, and a recorder for dialogs. A
// double click is sent directly to the row, but the file manager's calls arrive over the bus and
// have to be waited for.
class TraySyncItemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_row.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 380, 68), &m_parent, 13300)); }
  void TearDown() override { m_row.DestroyWindow(); }
  // Sets no file size, so a test of the percentage has to fill it in.
  TraySyncItemInfo Record(int status, std::u16string path = u"C:\\home\\ann\\Docs\\a.txt") {
    TraySyncItemInfo record;
    record.accountId = "ann";
    record.fullPath = std::move(path);
    record.syncStatus = status;
    return record;
  }
  traytest::Parent m_parent{400, 500};
  // Declared after the parent, so the parent is built first and destroyed last.
  CTraySyncItemCtrl m_row;
};

TEST_F(TraySyncItemTest, StatusPicksTheIconAndTheSpinner) {
  struct Case {
    int status;
    const char16_t* icon;  // empty: none
    bool spinner;
  } cases[] = {{13, u"sync_progress2.png", true}, {16, u"sync_complete.png", false}, {25, u"sync_fail.png", false},
               {30, u"sync_pause.png", false},    {3, u"", false},                   {42, u"", false},
               {9, u"sync_progress2.png", true},  {38, u"sync_fail.png", false}};
  // One row takes all the cases in turn, so each must also undo the one before. 16 after 13 has to
  // stop the spinner and its timer, and 9 after 42 has to start them again.
  for (const Case& c : cases) {
    m_row.SetItem(Record(c.status));
    // The path's beginning depends on the scale, so only its end is compared.
    const CString icon = m_row.StatusIcon(c.status);
    if (*c.icon)
      EXPECT_EQ(icon.Right(CString(c.icon).GetLength()), CString(c.icon)) << c.status;
    else
      EXPECT_TRUE(icon.IsEmpty()) << c.status;
    EXPECT_EQ(m_row.m_bInProgress, c.spinner) << c.status;
    EXPECT_EQ(m_row.m_spinner.IsWindowVisible() != FALSE, c.spinner) << c.status;
    EXPECT_EQ(m_row.m_bSpinnerTimerOn, c.spinner) << c.status << ": timer 101 stopped when idle";
  }
}

TEST_F(TraySyncItemTest, AFolderUsesTheFolderIconWithoutAScaleFolder) {
  traytest::ScopedScale scale(1.5f);
  // The ".2024" looks like a file extension. The directory flag must win over the name, as the
  // same record shows when the flag is cleared below.
  TraySyncItemInfo folder = Record(16, u"C:\\home\\ann\\Docs\\Reports.2024");
  folder.isDirectory = true;
  EXPECT_EQ(CTraySyncItemCtrl::FileIcon(folder), CString(u"image/KelmoDrive/file_icon/ic24_mydrive_normal.png"));
  folder.isDirectory = false;
  // The position shows the scale folder: "image/KelmoDrive/" is 17 characters and "150/" adds 4,
  // so file_icon begins at 21.
  EXPECT_EQ(CTraySyncItemCtrl::FileIcon(folder).Find(u"file_icon/ic24_file_"), 21);
  // A new row, as m_row was built before the scale changed. It gets no window, which StatusIcon
  // does not need.
  CTraySyncItemCtrl scaled;
  EXPECT_EQ(scaled.StatusIcon(16), CString(u"image/KelmoDrive/150/sync_complete.png"));
}

TEST_F(TraySyncItemTest, ProgressRefreshReadsTheTransferOfThePath) {
  const std::u16string path = u"C:\\home\\ann\\Docs\\progress-row.bin";
  // A download is registered under its path with ".mbdownload" at the end, an upload under the
  // plain path. The two get different progress, 1536 and 4096 of 4096 bytes, so reading the wrong
  // one would show.
  AddTransferState(CString(u"TAVVOKELMODriveSync:") + CString(path) + u".mbdownload", 4096)->m_llTransferred = 1536;
  AddTransferState(CString(u"TAVVOKELMODriveSync:") + CString(path), 4096)->m_llTransferred = 4096;

  TraySyncItemInfo upload = Record(10, path);  // no size
  m_row.SetItem(upload);
  const CString before = m_row.StatusText();
  m_row.SendMessage(CTraySyncItemCtrl::kRefreshProgressMessage, 0, 0);
  EXPECT_EQ(m_row.StatusText(), before) << "no size: nothing changes";

  TraySyncItemInfo download = Record(9, path);
  download.fileSize = 4096;
  m_row.SetItem(download);
  m_row.SendMessage(CTraySyncItemCtrl::kRefreshProgressMessage, 0, 0);
  // 1536 of 4096 is 37.5 percent, and the fraction is dropped. The plain path's entry would have
  // given 100.
  EXPECT_NE(m_row.StatusText().Find(u"37%"), -1) << Platform::Utf16ToUtf8(m_row.StatusText().GetString());
}

TEST(TraySyncItemElapsed, TextsByAge) {
  // Times are in 100-nanosecond ticks, ten million to the second.
  constexpr std::int64_t kSecond = 10000000;
  const std::int64_t now = 1000000 * kSecond;
  // The ages sit on both sides of each step: 59 seconds is still "a moment ago" and 60 is one
  // minute, 3599 seconds is 59 minutes and 3600 is one hour. A time in the future also counts as a
  // moment ago.
  struct Case {
    std::int64_t ago;
    const char16_t* text;
  } cases[] = {{0, u"조금 전"},          {59 * kSecond, u"조금 전"},   {60 * kSecond, u"1분 전"},
               {3599 * kSecond, u"59분 전"}, {3600 * kSecond, u"1시간 전"}, {86400 * kSecond, u"1일 전"},
               {-5 * kSecond, u"조금 전"}};
  for (const Case& c : cases)
    EXPECT_EQ(CTraySyncItemCtrl::GetElapsedText(now - c.ago, now), CString(c.text)) << c.ago;
  // Zero stands for no time at all. Taken as a real time it would be 1,000,000 seconds back, or 11
  // days.
  EXPECT_EQ(CTraySyncItemCtrl::GetElapsedText(0, now), CString(u"조금 전"));
}

// The double click with the main window (not run) and a file manager on a
// private session bus.
class TraySyncItemOpenTest : public TraySyncItemTest {
 protected:
  void SetUp() override {
    TraySyncItemTest::SetUp();
    ASSERT_TRUE(m_bus.started()) << m_bus.Describe();
    // The variable is held in an optional because the address is known only once the bus has
    // started.
    m_env.emplace("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().c_str());
    ASSERT_TRUE(m_files.Start(m_bus.Address()));
    std::ofstream(m_dir.File("a.txt")) << "a";
    std::ofstream(m_dir.File("a-1.txt")) << "b";
    std::ofstream(m_dir.File("a-2.txt")) << "c";
  }
  std::u16string Local(const char* name) { return Platform::FromNativePath(m_dir.File(name)); }
  void DoubleClick(const TraySyncItemInfo& record) {
    m_row.SetItem(record);
    m_row.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 10));
  }
  static std::string Uri(const std::string& native) { return "file://" + native; }

  CDevAvizeMainDlg m_main;
  testsupport::PrivateBus m_bus;
  std::optional<testsupport::ScopedEnv> m_env;
  uiinterfaces_test::FileManagerService m_files;
  testsupport::TempDir m_dir{"kd-tray-row"};
  traytest::DialogRecorder m_dialogs;
};

TEST_F(TraySyncItemOpenTest, ADeletedFolderIsLoggedAndToldAsTheSingleDialogOfKind10) {
  // Lines logged by earlier tests would spoil the count of exactly one below.
  ProgramLogLines::Get().Clear();
  // The folder "gone" is never created, so here the parent folder is missing and not just the
  // file.
  DoubleClick(Record(16, Local("gone") + u"\\a.txt"));
  const auto requests = m_dialogs.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].SingleDialogId, 10);
  EXPECT_EQ(requests[0].UseSingleDialog, 1);
  EXPECT_EQ(requests[0].Message, CString(u"존재하지 않는 경로입니다."));
  EXPECT_EQ(ProgramLogLines::Get().Matching("경로가 존재하지 않습니다: " + Platform::Utf16ToUtf8(Local("gone"))).size(), 1u);
  EXPECT_TRUE(m_files.Calls().empty());
}

TEST_F(TraySyncItemOpenTest, AConflictRowShowsBothCopiesAndAnyOtherRowTheFile) {
  FolderSyncManager* engine = m_main.GetFolderSyncManager();
  ASSERT_NE(engine, nullptr);
  // Entered as A.TXT and looked up as a.txt below, so the match must ignore case.
  engine->Conflicts().Add("ann", Local("A.TXT"), Local("a-1.txt"), {}, Local("a-2.txt"), {});
  DoubleClick(Record(25, Local("a.txt")));
  ASSERT_TRUE(m_files.WaitForCalls(1));
  EXPECT_EQ(m_files.Calls()[0], "ShowItems " + Uri(m_dir.File("a-1.txt")) + " " + Uri(m_dir.File("a-2.txt")));

  DoubleClick(Record(25, Local("a-1.txt")));  // no conflict record: like any row
  // This path does have a conflict record, but status 18 is not a conflict, so only the file
  // itself is shown.
  DoubleClick(Record(18, Local("a.txt")));
  ASSERT_TRUE(m_files.WaitForCalls(3));
  EXPECT_EQ(m_files.Calls()[1], "ShowItems " + Uri(m_dir.File("a-1.txt")));
  EXPECT_EQ(m_files.Calls()[2], "ShowItems " + Uri(m_dir.File("a.txt")));

  DoubleClick(Record(18, Local("never-there.txt")));  // the folder is there, the file not
  // A file that exists is clicked after the missing one, to have a call to wait for. If the
  // missing file had been shown too, there would be five calls and not four.
  DoubleClick(Record(18, Local("a.txt")));
  ASSERT_TRUE(m_files.WaitForCalls(4));
  EXPECT_EQ(m_files.Calls().size(), 4u) << "the missing file showed nothing";
  EXPECT_TRUE(m_dialogs.Requests().empty());
}

}  // namespace
