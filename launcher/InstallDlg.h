// The launcher's progress window, in an install form (the installer
// plug-in drives it through its messages, and after half an hour it closes
// when the main program has come up or shows the installation error) and an
// update form (the update procedure drives it; a close tells that procedure
// through the close handler). It also runs the driver utility when asked.
#pragma once

#include <functional>

#include "controls/OrbStatic.h"
#include "controls/OrbTextButton.h"
#include "launcher/LauncherLog.h"
#include "Platform/MFC/Dialog.h"
#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/ProgressCtrl.h"

enum InstallDlgType { INSTALL_DLG_TYPE_INSTALL = 0, INSTALL_DLG_TYPE_UPDATE = 1 };

class CInstallDlg : public CDialogEx {
  DECLARE_DYNAMIC(CInstallDlg)
 public:
  static constexpr UINT IDD = 129;
  static constexpr UINT_PTR kMainProgramTimer = 161;
  static constexpr UINT kDefaultMainProgramWaitMs = 1800000;
  // The longest wait for the driver utility before it counts as failed.
  static constexpr DWORD kDriverUtilityWaitMs = 120000;
  static constexpr INT_PTR kClosed = 8;

  explicit CInstallDlg(InstallDlgType type, UINT mainProgramWaitMs = kDefaultMainProgramWaitMs);
  ~CInstallDlg() override;

  BOOL OnInitDialog() override;
  void InstallCbfsDriver();
  void UninstallCbfsDriver();

  // Called by the close steps in the update form, on the window's thread.
  // Set it before DoModal: nothing may write it while the window runs.
  std::function<void()> m_closeHandler;

  const InstallDlgType m_type;
  const UINT m_nMainProgramWaitMs;
  float m_fDpiScale = 1.0f;
  int m_nErrorCode = 0;
  HICON m_hIcon = nullptr;
  CBrush m_brushBack;
  CProgressCtrl m_progress;
  COrbStatic m_stcMessage;
  COrbStatic m_stcTitle;
  COrbTextButton m_btnClose;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void LayoutControls();
  // The seams of the window's outside effects.
  virtual void SendInstallLog();
  virtual void Log(LauncherLevel level, const CStringA& text);
  // Whether the main program holds its named event; for a root caller,
  // among the events of the active session's user.
  virtual bool IsMainProgramRunning();

  LRESULT OnSetProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnShowError(WPARAM wParam, LPARAM lParam);
  LRESULT OnCloseInstallDlg(WPARAM wParam, LPARAM lParam);
  LRESULT OnInstallCbfs(WPARAM wParam, LPARAM lParam);
  LRESULT OnUninstallCbfs(WPARAM wParam, LPARAM lParam);
  void OnBnClickedClose();
  void OnClose();
  void OnTimer(UINT_PTR id);
  void OnPaint();
  void OnLButtonDown(UINT flags, CPoint point);
  HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT kind);
  DECLARE_MESSAGE_MAP()

 private:
  void CloseSteps();
  void RunDriverUtility(LPCWSTR parameters, const char* startLine, const char* successLine, const char* failLine);
  int Scaled(double length) const { return static_cast<int>(length * m_fDpiScale); }
};
