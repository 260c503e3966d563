// The strip of the tray home window that tells of failed sync items: a wide
// button that opens their list (3155 to the home window) and an "X" that
// dismisses the strip (3156). Enter and Esc click nothing.
#pragma once

#include "controls/OrbButton.h"
#include "controls/OrbDialog.h"

class TrayShowFailedDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 163;
  static constexpr UINT kShowFailedId = 1293;
  static constexpr UINT kDismissId = 1294;
  static constexpr UINT kShowFailListMessage = 3155;
  static constexpr UINT kHideStripMessage = 3156;

  // The home window is the parent and receives both messages.
  explicit TrayShowFailedDlg(CWnd* home);
  ~TrayShowFailedDlg() override;

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnShowFailed();
  BOOL OnDismiss();

  COrbButton m_btnShowFailed;
  COrbButton m_btnDismiss;
  CWnd* m_pHome;

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  void OnPaint();
  void OnShowFailedClicked() { OnShowFailed(); }
  void OnDismissClicked() { OnDismiss(); }
  DECLARE_MESSAGE_MAP()
};
