// The generic dialog with a countdown: the button whose result is the
// expiry result shows the seconds left after its text, and the dialog
// closes with that result once the count has run out.
#pragma once

#include "controls/OrbCommonDlg.h"

class COrbCommonTimerDlg : public COrbCommonDlg {
 public:
  static constexpr UINT_PTR kCountdownTimer = 0;

  COrbCommonTimerDlg(CWnd* parent, int seconds, int expiryResult);
  ~COrbCommonTimerDlg() override;

  // The hand over the buttons, else the arrow.
  virtual BOOL OnSetCursorHook();
  // One second of the countdown.
  virtual void OnCountdownTimer();

  BOOL OnInitDialog() override;
  // Only the plain window pre-translation: no key of the generic dialog,
  // the skinned dialog or the dialog manager applies here.
  BOOL PreTranslateMessage(MSG* msg) override;

  int m_nExpiryResult;
  int m_nSecondsLeft;
  bool m_bHover = false;
  COrbTextButton* m_pCountdownButton = nullptr;  // one of the three, or none
  CString m_strSavedText;
  bool m_bTextSaved = false;

 protected:
  BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
  void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()
};
