// The developer's feature tester: a grid of 50 buttons, each exercising one
// feature of another part of the program with fixed inputs, and its about
// box. The buttons act only when the developer switch read exactly "Y" at
// opening.
#pragma once

#include <functional>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/Dialog.h"

class CAboutDlg : public CDialogEx {
 public:
  static constexpr UINT kTemplateId = 100;
  CAboutDlg() : CDialogEx(kTemplateId) {}
};

class CVesperDlg : public CDialogEx {
 public:
  static constexpr UINT kTemplateId = 102;
  static constexpr UINT kIconId = 107;
  static constexpr UINT kAboutCommand = 16;
  static constexpr UINT kFirstButtonId = 1000;
  static constexpr UINT kButtonCount = 50;
  enum : UINT {
    kDisconnectId = 1006, kClearLogId = 1008, kTest10Id = 1019, kTest13Id = 1022, kTest14Id = 1023,
    kCrashId = 1033, kTest32Id = 1041, kTest33Id = 1042
  };
  // What the buttons ask of the main window; the opener sets them.
  struct MainWindowCalls {
    HWND window = nullptr;  // takes the posted power events and tray refreshes
    std::function<void()> disableCloud;
    std::function<void()> closeAllDlg;
    std::function<void(int connected)> onNetworkStatusChanged;
  };

  CVesperDlg();
  explicit CVesperDlg(MainWindowCalls calls, CWnd* parent = nullptr);
  ~CVesperDlg() override;

  BOOL OnInitDialog() override;

  HICON m_hIcon = nullptr;
  int m_bTestMode = 0;

  // The process-wide state of "Test 10" and "Test 32" (for tests).
  static int PowerTestCounter();
  static int ConnectivityTestFlag();

 protected:
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnButton(UINT id);
  DECLARE_MESSAGE_MAP()

  MainWindowCalls m_calls;

 private:
  void OnBnClickedBtnDisconnect();
  void OnBnClickedBtnClearLog();
  void OnBnClickedBtnTest10();
  void OnBnClickedBtnTest13();
  void OnBnClickedBtnTest14();
  void OnBnClickedBtnCrash();
  void OnBnClickedBtnTest32();
  void OnBnClickedBtnTest33();
};
