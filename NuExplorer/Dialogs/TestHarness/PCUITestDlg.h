// The developer's UI tester: buttons that open single windows of the
// program by hand (sign-in, onboarding, terms, migration, loading circle,
// the auto-closing message box, the sync-failure list) and start single
// operations (detailed logging, one statistics record, signing out the
// other devices). The buttons act only when the developer switch read
// exactly "Y" at opening.
#pragma once

#include <functional>

#include "controls/OrbDialog.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/Edit.h"

class CPCUITestDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 111;
  static constexpr UINT kIconId = 107;
  static constexpr UINT kAboutCommand = 16;
  enum : UINT {
    kLoginId = 1047, kOnboardingId = 1052, kTermsId = 1088, kLoggingId = 1091, kKickoutId = 1092,
    kTimerDlgId = 1097, kStatisticsId = 1098, kSyncFailId = 1099, kMigrationId = 1101, kProgressId = 1103,
    kGuardianId = 1104, kValueEditId = 1026
  };
  // What the buttons ask of the main window; the opener sets them.
  struct MainWindowCalls {
    std::function<bool(const CString& message, int width)> showCommonErrorMsg;
    std::function<int(const CString& title, const CString& message)> showCommonTimerDlg;
    std::function<void()> openSyncFailList;
  };

  explicit CPCUITestDlg(MainWindowCalls calls = {});
  ~CPCUITestDlg() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

  HICON m_hIcon = nullptr;
  int m_bTestMode = 0;
  CWnd* m_pModelessWnd1 = nullptr;
  CWnd* m_pModelessWnd2 = nullptr;
  CString m_strText;
  CEdit m_editValue;

 protected:
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnDestroy();
  void OnBnClickedLogin();
  void OnBnClickedOnboarding();
  void OnBnClickedTerms();
  void OnBnClickedGuardianAgree();
  void OnBnClickedLogging();
  void OnBnClickedSessionKickout();
  void OnBnClickedCommonTimerDlg();
  void OnBnClickedStatisticsLog();
  void OnBnClickedSyncFailDlg();
  void OnBnClickedMigration();
  void OnBnClickedProgress();
  void OnBnClickedNothing(UINT id);
  DECLARE_MESSAGE_MAP()

 private:
  MainWindowCalls m_calls;
};
