// The update-progress dialogs: a caption, a bold heading, an optional
// sub-message, a progress bar and, in percentage mode, an animated image
// with the percentage beside it. CProgressDlg2 runs a task behind the modal
// wait and shows only when the task is slow; CProgressDlg has no task and
// is hosted on a thread of its own or shown modally.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "controls/ModalWait.h"
#include "controls/OrbAnimateStatic.h"
#include "controls/OrbButton.h"
#include "controls/OrbDialog.h"
#include "controls/OrbProgressCtrl.h"
#include "controls/OrbStatic.h"

// The face both dialogs share.
class CProgressDlgFace : public COrbDialog {
 public:
  enum : UINT { kCancelId = 1118, kProgressId = 1176, kHeadingId = 1137, kAnimationId = 1177, kMessageId = 1132 };
  // To the dialog: set the percentage text on the dialog's own thread.
  static constexpr UINT kUpdatePercentMessage = WM_APP + 142;
  // To the dialog: show the stored sub-message on the dialog's own thread.
  static constexpr UINT kUpdateMessageText = WM_APP + 143;

  CProgressDlgFace(UINT templateId, int mode, int result);
  ~CProgressDlgFace() override;

  // In percentage mode: the bar's position as "%d%%" beside the image.
  void UpdatePercentText();

  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

  COrbButton m_btnCancel;
  COrbProgressCtrl m_Progress;
  COrbStatic m_stHeading;
  COrbAnimateStatic m_Animation;
  int m_nMode;
  CString m_strHeading;
  // Written by any thread under m_textLock; the controls only on the
  // dialog's thread.
  CString m_strMessage;
  std::mutex m_textLock;
  COrbStatic m_stMessage;
  int m_nResult;

 protected:
  // The layout of both; `withTask` is CProgressDlg2's.
  BOOL InitFace(bool withTask);
  // The bar's first position, in percentage mode (CProgressDlg2).
  virtual void ApplyInitialPosition() {}
  BOOL PaintBackground(CDC* dc);
  void OnShowWindow(BOOL show, UINT status);
  LRESULT OnUpdatePercent(WPARAM, LPARAM);
  LRESULT OnUpdateMessageText(WPARAM, LPARAM);
  CString MessageText();
  DECLARE_MESSAGE_MAP()
};

class CProgressDlg2 : public CProgressDlgFace {
 public:
  static constexpr UINT kTemplateId = 175;
  struct CancellationToken {
    std::atomic<bool> m_bSet{false};
    bool IsSet() const { return m_bSet.load(); }
    bool Set() { return m_bSet.exchange(true); }
  };
  using Task = std::function<void()>;

  // 0: percentage bar with the image; else marquee.
  explicit CProgressDlg2(int mode = 0);
  ~CProgressDlg2() override;

  void BindTask(std::function<void(CancellationToken&)> task);
  void SetTitleText(const CString& text);
  // Stored, and shown when the sub-message's window exists (a hidden one
  // stays hidden).
  void SetMessageText(const CString& text);
  // The task's report, 0 to 100, from any thread: the bar moves when the
  // window exists, else the window opens at it.
  void SetProgress(int percent);

  // The task on this thread behind the modal wait: 2 when the token is set
  // afterwards, else the loop's result or 1.
  INT_PTR DoModal() override;
  BOOL OnInitDialog() override;
  // The caption's close asks the task to stop; the dialog stays.
  void CloseWithCancel() override;

  int m_nInitialPos = 0;
  long long m_nShowDelay = 1;
  Task m_Task;
  CancellationToken m_Token;
  CModalWait m_Wait;

 protected:
  void ApplyInitialPosition() override;
  BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()

 private:
  // Orders the reports before the window exists with its first position.
  std::mutex m_posLock;
  bool m_bPositionApplied = false;
};

class CProgressDlg : public CProgressDlgFace {
 public:
  static constexpr UINT kTemplateId = 105;

  explicit CProgressDlg(CWnd* parent = nullptr);
  ~CProgressDlg() override;

  BOOL OnInitDialog() override;
  void CloseWithCancel() override {}

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()
};
