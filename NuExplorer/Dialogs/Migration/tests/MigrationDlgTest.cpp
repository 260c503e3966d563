// The migration offer, headless: which records it lists, the keys it
// swallows, the confirmed and declined caption close, the buttons, and the
// list's layout applied to the buttons and the height.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "controls/OrbTheme.h"
#include "controls/tests/Scripted.h"
#include "NuExplorer/Dialogs/Migration/MigrationDlg.h"
#include "Platform/Window.h"

namespace {

// Differs from IDOK and IDCANCEL, so this result shows that the dialog was still open when the
// script had finished.
constexpr INT_PTR kEndedByTest = -77;
using Dialog = ctest::Scripted<CMigrationDlg>;

// Runs the dialog modally with the script inside it and returns what DoModal answers: the dialog's
// own result if the script made it close, otherwise kEndedByTest.
INT_PTR RunScript(Dialog& dialog, std::function<void(Dialog&)> script) {
  dialog.script = [script](Dialog& d) {
    // Forces the first paint before the script runs, because the list's layout and the places of
    // the buttons come from painting.
    d.UpdateWindow();
    ctest::Pump();
    script(d);
    ctest::Pump();
    // A dialog that has already ended keeps its own result; only one still in its modal loop is
    // ended here, or DoModal would not return.
    if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.EndDialog(kEndedByTest);
  };
  return dialog.DoModal();
}

FolderSyncMigrator::SyncSettingInformation Record(int kind, const char16_t* local, const char16_t* server) {
  FolderSyncMigrator::SyncSettingInformation record;
  record.syncType = kind;
  record.localPath = WinPath(std::u16string(local));
  record.serverPath = WinPath(std::u16string(server));
  return record;
}

// GetWindowRect answers in screen coordinates; the conversion makes the result independent of
// where the dialog stands on the screen.
CRect RectIn(CWnd& control, CWnd& dialog) {
  CRect rect;
  control.GetWindowRect(&rect);
  dialog.ScreenToClient(&rect);
  return rect;
}

// Sizes at 96 DPI.
class MigrationDlg : public ::testing::Test {
 protected:
  void SetUp() override { GetThemeInfo().m_fDpiScale = 1.0f; }
  void TearDown() override { GetThemeInfo().m_fDpiScale = m_saved; }
  // Initialised when the fixture is constructed, before SetUp overwrites the scale, so TearDown
  // puts the earlier value back for later tests.
  float m_saved = GetThemeInfo().m_fDpiScale;
};

// The command is sent, not posted, so its handler, with the question it asks, has run before the
// pump starts.
void PressCaptionClose(Dialog& d) {
  CRect button;
  d.m_btnClose.GetWindowRect(&button);
  Platform::Input::MoveMouse(button.CenterPoint());
  d.SendMessage(WM_COMMAND, MAKEWPARAM(COrbDialog::kCloseId, BN_CLICKED), reinterpret_cast<LPARAM>(d.m_btnClose.m_hWnd));
  ctest::Pump();
}

// Kinds 1 and 2 are dropped and the two records of kind 0 keep their order, so C:\Photos moves
// from index 3 to index 1. The caller's vector is emptied as well.
TEST_F(MigrationDlg, ListsOnlyRecordsOfKindZero) {
  std::vector<FolderSyncMigrator::SyncSettingInformation> records = {
      Record(0, u"C:\\Docs", u"\\My Drive\\Docs"), Record(1, u"C:\\Tavvo Quillet", u"\\"),
      Record(2, u"C:\\Other", u"\\Other"), Record(0, u"C:\\Photos", u"\\My Drive\\Photos")};
  CMigrationDlg dialog;
  dialog.SetSyncFolderList(records);
  EXPECT_TRUE(records.empty());
  ASSERT_EQ(dialog.m_KeptFolders.size(), 2u);
  EXPECT_EQ(dialog.m_KeptFolders[0].first, CString(u"C:\\Docs"));
  EXPECT_EQ(dialog.m_KeptFolders[0].second, CString(u"\\My Drive\\Docs"));
  EXPECT_EQ(dialog.m_KeptFolders[1].first, CString(u"C:\\Photos"));
}

// Each case opens a fresh dialog and performs one action. A result of kEndedByTest means the
// action left the dialog open; the count of questions shows that only the caption's close asks for
// confirmation.
TEST_F(MigrationDlg, OnlyTheButtonsOrAConfirmedCloseEndIt) {
  enum Action { kEscape, kEnter, kAltF4, kCloseDeclined, kCloseConfirmed, kOk, kCancel };
  struct Case {
    const char* name;
    Action action;
    INT_PTR result;
    int questions;
  } cases[] = {
      {"Esc", kEscape, kEndedByTest, 0},
      {"Enter", kEnter, kEndedByTest, 0},
      {"Alt+F4", kAltF4, kEndedByTest, 0},
      {"close declined", kCloseDeclined, kEndedByTest, 1},
      {"close confirmed", kCloseConfirmed, IDCANCEL, 1},
      {"take over", kOk, IDOK, 0},
      {"start without", kCancel, IDCANCEL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog dialog;
    std::vector<FolderSyncMigrator::SyncSettingInformation> records = {Record(0, u"C:\\Docs", u"\\My Drive\\Docs")};
    dialog.SetSyncFolderList(records);
    int questions = 0;
    CString asked;
    int askedWidth = 0;
    dialog.m_fnAsk = [&](const CString& message, int type, int width) {
      ++questions;
      asked = message;
      askedWidth = width;
      EXPECT_EQ(type, 0);
      // Only the answer 1 confirms the close; 2 stands for a refusal and must leave the dialog
      // open.
      return c.action == kCloseConfirmed ? 1 : 2;
    };
    bool listedAfter = false;
    const INT_PTR result = RunScript(dialog, [&](Dialog& d) {
      switch (c.action) {
        // The keys are posted because PreTranslateMessage sees messages taken from the queue, not
        // those sent straight to a window. Alt+F4 arrives as WM_SYSKEYDOWN, unlike the other two.
        case kEscape: d.m_btnOk.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0); break;
        case kEnter: d.m_btnOk.PostMessage(WM_KEYDOWN, VK_RETURN, 0); break;
        case kAltF4: d.m_btnOk.PostMessage(WM_SYSKEYDOWN, VK_F4, 0); break;
        case kCloseDeclined:
        case kCloseConfirmed: PressCaptionClose(d); break;
        case kOk: d.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(d.m_btnOk.m_hWnd)); break;
        case kCancel:
          d.PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(d.m_btnCancel.m_hWnd));
          break;
      }
      ctest::Pump();
      // The action may have destroyed the window, so the handle is checked before the dialog is
      // asked about its state.
      if (d.GetSafeHwnd()) listedAfter = d.IsWindowVisible() && !d.ListLayout().pairs.empty();
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(questions, c.questions);
    if (c.questions) {
      EXPECT_EQ(asked, CString(u"설정 불러오기를 취소하시겠습니까? 기존 동기화 설정을 가져오지 않습니다."));
      EXPECT_EQ(askedWidth, 380);
    }
    if (c.result == kEndedByTest) {
      EXPECT_TRUE(listedAfter) << "still open with its list";
    }
  }
}

// The rectangles are read inside the script, while the windows still exist, and compared after the
// modal loop has ended.
TEST_F(MigrationDlg, PaintingPlacesTheButtonsBelowTheListAndSizesTheDialog) {
  Dialog dialog;
  std::vector<FolderSyncMigrator::SyncSettingInformation> records = {Record(0, u"C:\\Docs", u"\\My Drive\\Docs")};
  dialog.SetSyncFolderList(records);
  MigrationListLayout layout;
  CRect window, cancel, ok;
  bool releaseTextsHidden = false;
  RunScript(dialog, [&](Dialog& d) {
    layout = d.ListLayout();
    d.GetWindowRect(&window);
    cancel = RectIn(d.m_btnCancel, d);
    ok = RectIn(d.m_btnOk, d);
    releaseTextsHidden = !d.m_stOldMethod.IsWindowVisible() && !d.m_stReleasedHeading.IsWindowVisible() &&
                         !d.m_stReleasedNote.IsWindowVisible() && !d.m_stHint.IsWindowVisible();
  });
  ASSERT_EQ(layout.pairs.size(), 1u);
  EXPECT_EQ(layout.pairs[0].separatorY, -1);
  // The two buttons are 178 wide with a gap of 10 between them: 87 + 178 = 265, and the second
  // starts at 275.
  EXPECT_EQ(cancel, CRect(87, layout.buttonsY, 87 + 178, layout.buttonsY + 44));
  EXPECT_EQ(ok, CRect(275, layout.buttonsY, 275 + 178, layout.buttonsY + 44));
  EXPECT_EQ(window.Width(), 540);
  EXPECT_EQ(window.Height(), layout.buttonsY + 90);
  EXPECT_TRUE(releaseTextsHidden);
}

// The only record has kind 1, so the list is empty and yields no place for the buttons. They stay
// one pixel large at (-100, -100), outside the client area, and the window stays 1000 high.
TEST_F(MigrationDlg, WithNothingKeptTheButtonsStayParked) {
  Dialog dialog;
  std::vector<FolderSyncMigrator::SyncSettingInformation> records = {Record(1, u"C:\\Tavvo Quillet", u"\\")};
  dialog.SetSyncFolderList(records);
  CRect window, ok;
  RunScript(dialog, [&](Dialog& d) {
    d.GetWindowRect(&window);
    ok = RectIn(d.m_btnOk, d);
  });
  EXPECT_EQ(window.Size(), CSize(540, 1000));
  EXPECT_EQ(ok, CRect(-100, -100, -99, -99));
}

}  // namespace
