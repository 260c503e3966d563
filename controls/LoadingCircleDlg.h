// A small animated circle in front of everything while a task runs on the
// calling thread: DoModal runs the task and shows the circle only when the
// task has not finished within one second; it closes right after the task.
#pragma once

#include <atomic>
#include <functional>

#include "controls/ModalWait.h"
#include "controls/OrbAnimateStatic.h"
#include "controls/OrbDialog.h"

class CLoadingCircleDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 172;
  static constexpr UINT kAnimationId = 27100;
  static constexpr UINT kOkButtonId = 1118;
  static constexpr ULONGLONG kShowDelayMs = 1000;

  // A flag the task may set: DoModal then answers 2.
  struct CancellationToken {
    std::atomic<bool> m_bSet{false};
    bool IsSet() const { return m_bSet.load(); }
    // The previous value.
    bool Set() { return m_bSet.exchange(true); }
  };
  using Task = std::function<void()>;

  // The circle has no owner: its modal loop runs on a thread of its own
  // while the caller's thread is busy with the task.
  CLoadingCircleDlg();
  ~CLoadingCircleDlg() override;

  // The task bound to this dialog's token.
  void BindTask(std::function<void(CancellationToken&)> task);

  // Runs m_Task once on this thread: 2 when the token is set afterwards,
  // else 1 (also when the circle was shown and closed). Throws what the
  // task throws.
  INT_PTR DoModal() override;
  BOOL OnInitDialog() override;
  void OnOK() override;

  UINT m_nTimerInterval = 0;
  COrbAnimateStatic m_Animation;
  POINT m_ptPos{-1, -1};
  Task m_Task;
  CancellationToken m_Token;
  CModalWait m_Wait;

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnTimer(UINT_PTR id);
  void OnShowWindow(BOOL show, UINT status);
  DECLARE_MESSAGE_MAP()

 private:
  bool m_bAnimationRunning = false;
};
