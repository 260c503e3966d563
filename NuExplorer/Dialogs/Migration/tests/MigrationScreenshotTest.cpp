// The migration offer with one pair on a virtual X display, kept as
// "migration-one-pair.png": the list's frame is drawn, no separator inside
// it, and the dialog ends 90 pixels below the buttons' top.
#include <gtest/gtest.h>

#include <algorithm>

#include "controls/OrbTheme.h"
#include "controls/tests/DialogShot.h"
#include "controls/tests/Scripted.h"
#include "NuExplorer/Dialogs/Migration/MigrationDlg.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Window.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"

namespace {

// Pixels of the row between the two x that differ from the background.
int InkOnRow(const Platform::Pixels& shot, int y, int x0, int x1, COLORREF background) {
  int n = 0;
  for (int x = x0; x < x1; ++x) n += shot.At(x, y) != background;
  return n;
}

TEST(MigrationScreenshot, OnePairInItsFrame) {
  X11Test::Desktop desktop(800, 700);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  const float saved = GetThemeInfo().m_fDpiScale;
  GetThemeInfo().m_fDpiScale = 1.0f;
  ctest::Scripted<CMigrationDlg> dialog;
  std::vector<FolderSyncMigrator::SyncSettingInformation> records(1);
  records[0].localPath = WinPath(std::u16string(u"C:\\home\\ann\\Documents"));
  records[0].serverPath = WinPath(std::u16string(u"\\My Drive\\Documents"));
  dialog.SetSyncFolderList(records);
  Platform::Pixels shot;
  bool took = false;
  MigrationListLayout layout;
  CRect ok;
  dialog.script = [&](ctest::Scripted<CMigrationDlg>& d) {
    ctest::Pump();
    took = ctest::TakeDialog(desktop.display(), d, &shot);
    layout = d.ListLayout();
    d.m_btnOk.GetWindowRect(&ok);
    d.ScreenToClient(&ok);
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  GetThemeInfo().m_fDpiScale = saved;
  ASSERT_TRUE(took);
  EXPECT_TRUE(Platform::SavePng(shot, "migration-one-pair.png"));
  ASSERT_EQ(layout.pairs.size(), 1u);
  EXPECT_EQ(shot.height, layout.buttonsY + 90);

  const COLORREF background = GetThemeInfo().GetColor(2);
  const int top = layout.frameY, bottom = layout.frameY + layout.frameHeight - 1;
  EXPECT_GT(InkOnRow(shot, top, 60, 480, background), 300) << "the frame's top edge";
  EXPECT_GT(InkOnRow(shot, bottom, 60, 480, background), 300) << "the frame's bottom edge";
  // Inside the frame, between the pair's last row and the bottom edge, no line.
  for (int y = layout.pairs[0].serverY + 17 + 2; y < bottom - 1; ++y)
    EXPECT_EQ(InkOnRow(shot, y, 45, 495, background), 0) << "row " << y;
  // The labels and paths are written.
  EXPECT_GT(InkOnRow(shot, layout.pairs[0].labelY + 7, 63, 120, background), 0);
  EXPECT_GT(InkOnRow(shot, layout.pairs[0].serverY + 7, layout.columnX, 480, background), 0);

  // The caption of the take-over button is centred in it (within 3 pixels).
  int left = ok.right, right = ok.left;
  for (int y = ok.top + 4; y < ok.bottom - 4; ++y)
    for (int x = ok.left + 4; x < ok.right - 4; ++x)
      if (GetGValue(shot.At(x, y)) < 160) {
        left = std::min<int>(left, x);
        right = std::max<int>(right, x);
      }
  ASSERT_LT(left, right) << "the caption is drawn";
  EXPECT_NEAR((left + right) / 2, ok.CenterPoint().x, 3);
}

}  // namespace
