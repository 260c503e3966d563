// The developer's general test dialog: lists the built-in cases and runs the
// chosen one on the shared pool, the row counting the seconds until its
// result comes. Cases run only when the developer switch was on at opening.
#pragma once

#include <memory>

#include "controls/OrbDialog.h"
#include "controls/OrbRoundCornerButton.h"
#include "Platform/MFC/XTPListCtrl.h"

class GeneralTestDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 176;
  enum : UINT { kStartId = 1407, kListId = 1408 };
  // wParam: the result text (std::u16string*), owned by the receiver.
  static constexpr UINT WM_TEST_RESULT = WM_USER + 1;

  explicit GeneralTestDlg(CWnd* parent = nullptr);
  ~GeneralTestDlg() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Starts case `index`; callers check it against the registry's size.
  void Run(int index);
  // The developer switch as read when the dialog opened.
  bool TestsEnabled() const { return m_bTestsEnabled; }

  CXTPListCtrl m_listTests;
  COrbRoundCornerButton m_btnStart;
  int m_nElapsedSeconds = 0;
  int m_nRunningIndex = -1;

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnBnClickedStart();
  void OnNMDblclkTestList(NMHDR* note, LRESULT* result);
  LRESULT OnTestResult(WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  void RunIfListed(int index);
  bool m_bTestsEnabled = false;
  // The run in progress, shared with its work item: a dialog that closes
  // ends a case waiting in its own message loop with a quit message.
  struct RunningCase;
  std::shared_ptr<RunningCase> m_running;
};
