// The offer to take the previous client's sync folders over after a
// sign-in: lists each folder pair that stays in sync in a rounded box,
// sizes itself to the list, and ends with IDOK (take them over) or IDCANCEL.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "controls/OrbBmpButton.h"
#include "controls/OrbDialog.h"
#include "controls/OrbImage.h"
#include "controls/OrbRoundCornerButton.h"
#include "controls/OrbStatic.h"
#include "NuExplorer/Dialogs/Migration/MigrationListLayout.h"
#include "NuExplorer/Dialogs/Migration/StackLayout.h"
#include "NuExplorer/Sync/FolderSyncMigrator.h"

class CMigrationDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 177;
  enum : UINT {
    kTitleId = 1131, kAlertId = 1410, kHeadlineId = 1411, kExplanationId = 1412, kOldMethodId = 1413,
    kHintId = 1414, kKeptHeadingId = 1415, kReleasedHeadingId = 1416, kReleasedNoteId = 1417
  };
  // The settings of a round-corner button, in its order.
  using ButtonStyle = RoundCornerButtonStyle;

  CMigrationDlg();
  ~CMigrationDlg() override;

  // Keeps the (local, server) pair of every record of kind 0; empties the list.
  void SetSyncFolderList(std::vector<FolderSyncMigrator::SyncSettingInformation>& records);

  // The question before the caption's close (text, type 0, width 380), as
  // the main window's generic dialog asks it: 1 closes with IDCANCEL. The
  // opener sets it; without it the close is not confirmed.
  std::function<int(const CString& message, int type, int width)> m_fnAsk;

  // The list's layout as last painted (nothing before the first paint).
  const MigrationListLayout& ListLayout() const { return m_listLayout; }

  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnInitDialog() override;
  void OnCloseButton() override;

  std::vector<std::pair<CString, CString>> m_KeptFolders;
  std::vector<CString> m_ReleasedFolders;
  COrbStatic m_stTitle;
  COrbImage m_AlertImage;
  COrbBmpButton m_btnAlert;
  COrbStatic m_stHeadline, m_stExplanation, m_stOldMethod, m_stHint, m_stKeptHeading, m_stReleasedHeading,
      m_stReleasedNote;
  ButtonStyle m_ButtonStyle;
  COrbRoundCornerButton m_btnCancel;
  COrbRoundCornerButton m_btnOk;
  CRect m_rcLink;
  bool m_bLinkHover = false;
  LayoutNode m_LayoutRoot;

 protected:
  void OnShowWindow(BOOL show, UINT status);
  void OnPaint();
  void OnLButtonDown(UINT flags, CPoint point);
  BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
  DECLARE_MESSAGE_MAP()

 private:
  void PlaceButtons(int y);
  MigrationListLayout m_listLayout;
};
