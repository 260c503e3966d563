// The developer's feature tester: a grid of 50 buttons, each exercising one
// feature of another part of the program with fixed inputs, and its about
// box. The buttons act only when the developer switch read exactly "Y" at
// opening.
#pragma once

#include <functional>
#include <memory>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/Dialog.h"

class CDirectoryChangeLogger;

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
    kDriverInstallId = 1000, kDriverUninstallId = 1001, kDisconnectId = 1006, kComRegisterId = 1007,
    kClearLogId = 1008, kTest01Id = 1010, kTest02Id = 1011, kTest03Id = 1012, kTest04Id = 1013, kTest05Id = 1014,
    kTest06Id = 1015, kTest07Id = 1016, kTest08Id = 1017, kTest09Id = 1018, kTest10Id = 1019, kTest11Id = 1020,
    kTest12Id = 1021, kTest13Id = 1022, kTest14Id = 1023, kTest15Id = 1024, kTest16Id = 1025, kTest17Id = 1026,
    kTest18Id = 1027, kTest19Id = 1028, kTest20Id = 1029, kTest21Id = 1030, kTest26Id = 1035, kTest27Id = 1036,
    kTest28Id = 1037, kTest31Id = 1040, kOrbDsEventId = 1032, kCrashId = 1033, kOrbDvId = 1034, kTest32Id = 1041,
    kTest33Id = 1042, kTest34Id = 1043, kTest35Id = 1044, kTest36Id = 1045, kTest37Id = 1046, kTest38Id = 1047,
    kTest39Id = 1048
  };
  // What the buttons ask of the main window; the opener sets them.
  struct MainWindowCalls {
    HWND window = nullptr;  // takes the posted power events and tray refreshes
    std::function<void()> disableCloud;
    std::function<void()> closeAllDlg;
    std::function<void(int connected)> onNetworkStatusChanged;
    // The generic message dialog: text, type (1: one confirm button), width.
    std::function<void(const CString& text, int type, int width)> showCommonDlgFull;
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
  // The last number "Test 21" handed to a copy (for tests).
  static int CopyTestCounter();

 protected:
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnButton(UINT id);
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

  MainWindowCalls m_calls;
  // "Test 16"'s watch, on a thread of its own; cancelled when the dialog
  // closes.
  std::unique_ptr<CDirectoryChangeLogger> m_watch;

 private:
  // This dialog's buttons of the platform and the foundation services.
  void OnBnClickedBtnDriverInstall();
  void OnBnClickedBtnDriverUninstall();
  void OnBnClickedBtnComRegister();
  void OnBnClickedBtnOrbDsEvent();
  void OnBnClickedBtnOrbDv();
  void OnBnClickedBtnDisconnect();
  void OnBnClickedBtnClearLog();
  void OnBnClickedBtnTest10();
  void OnBnClickedBtnTest13();
  void OnBnClickedBtnTest14();
  void OnBnClickedBtnCrash();
  void OnBnClickedBtnTest32();
  void OnBnClickedBtnTest33();
  // Files and the shell (VesperFileTests.cpp).
  void OnBnClickedBtnTest02();
  void OnBnClickedBtnTest09();
  void OnBnClickedBtnTest11();
  void OnBnClickedBtnTest12();
  void OnBnClickedBtnTest15();
  void OnBnClickedBtnTest16();
  void OnBnClickedBtnTest17();
  void OnBnClickedBtnTest21();
  void OnBnClickedBtnTest26();
  void OnBnClickedBtnTest27();
  void OnBnClickedBtnTest28();
  void OnBnClickedBtnTest31();
  void OnBnClickedBtnTest39();
  // The drive, the server and sync (VesperDriveTests.cpp).
  void OnBnClickedBtnTest01();
  void OnBnClickedBtnTest03();
  void OnBnClickedBtnTest04();
  void OnBnClickedBtnTest05();
  void OnBnClickedBtnTest06();
  void OnBnClickedBtnTest07();
  void OnBnClickedBtnTest08();
  void OnBnClickedBtnTest18();
  void OnBnClickedBtnTest19();
  void OnBnClickedBtnTest20();
  void OnBnClickedBtnTest34();
  void OnBnClickedBtnTest35();
  void OnBnClickedBtnTest36();
  void OnBnClickedBtnTest37();
  void OnBnClickedBtnTest38();
};
