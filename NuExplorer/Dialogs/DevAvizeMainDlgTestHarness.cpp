// The developer harness's way into the main window: the general test
// dialog, the UI and feature testers and the calls of its cases (the balloon, popups, a callable run on
// this window's thread).
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Dialogs/TestHarness/PCUITestDlg.h"
#include "NuExplorer/Dialogs/TestHarness/VesperDlg.h"
#include "NuExplorer/UnitTest/GeneralTestDlg.h"
#include "NuExplorer/UnitTest/MainWindowCalls.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Window.h"

// The dialog lives on the stack and is modal, so the call returns only when it has been closed.
void CDevAvizeMainDlg::OpenGeneralTestDialog() {
  GeneralTestDlg dialog;
  dialog.DoModal();
}

void CDevAvizeMainDlg::OpenUITestDialog() {
  CPCUITestDlg::MainWindowCalls calls;
  // The callables hold the bare window pointer. They are moved into the dialog, which ends with
  // this function, so they do not outlive the call.
  calls.showCommonErrorMsg = [this](const CString& message, int width) { return ShowCommonErrorMsg(message, width); };
  calls.showCommonTimerDlg = [this](const CString& title, const CString& message) {
    return ShowCommonTimerDlg(title, message);
  };
  calls.openSyncFailList = [this] { OnNewMenuSyncFailList(); };
  CPCUITestDlg dialog(std::move(calls));
  dialog.m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(CPCUITestDlg::kIconId));
  dialog.DoModal();
}

void CDevAvizeMainDlg::OpenFeatureTestDialog() {
  CVesperDlg::MainWindowCalls calls;
  calls.window = GetSafeHwnd();
  calls.disableCloud = [this] { DisableCloud(); };
  calls.closeAllDlg = [this] { CloseAllDlg(); };
  calls.onNetworkStatusChanged = [this](int connected) { OnNetworkStatusChanged(connected); };
  calls.showCommonDlgFull = [this](const CString& text, int type, int width) {
    ShowCommonDlgFull(text, type, width, u"", u"", u"", u"", u"");
  };
  CVesperDlg dialog(std::move(calls));
  dialog.m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(CVesperDlg::kIconId));
  dialog.DoModal();
}

// Runs the callable on the window's thread and blocks until it is done, so the callable must not
// wait for the calling thread. The wrapper returns 1, which is how a call that ran is told from a
// message that was not handled; any other result gives false.
bool CDevAvizeMainDlg::Test(std::function<void()> callable) {
  auto* call = new UiThreadCall([callable = std::move(callable)] {
    callable();
    return 1;
  });
  // The handler frees the call; one that never reached it is ours.
  const HWND window = GetSafeHwnd();
  if (!window) {
    delete call;
    OrbLogger(u"Test").Error("Failed to execute test function.");
    return false;
  }
  // From here on the call object belongs to the message's handler and must not be touched or
  // deleted again, even when the result is not 1.
  const LRESULT result = ::SendMessageW(window, WM_NCM_TEST_EVENT, reinterpret_cast<WPARAM>(call), 0);
  if (result == 1) {
    OrbLogger(u"Test").Write(OrbLog::LogLevel::Debug, "Test function executed successfully.");
    return true;
  }
  OrbLogger(u"Test").Error("Failed to execute test function.");
  return false;
}

// The installed calls hold this window's pointer and the handle it has at this moment. So install
// them once the window exists, and call this with false before the window goes; that replaces them
// with an empty set.
void CDevAvizeMainDlg::SetHarnessCalls(bool installed) {
  if (!installed) {
    UnitTest::SetMainWindowCalls({});
    return;
  }
  UnitTest::MainWindowCalls calls;
  calls.window = GetSafeHwnd();
  calls.showInfoBalloon = [this](const CString& text) { ShowInfoBalloon(text); };
  calls.test = [this](std::function<void()> callable) { return Test(std::move(callable)); };
  UnitTest::SetMainWindowCalls(std::move(calls));
}
