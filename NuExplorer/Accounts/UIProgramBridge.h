// What the accounts and the main window tell the user-interface program and
// ask of it. The program's bridge puts its implementation in place once the
// program is connected; without one nothing is sent and texts are their keys.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CAccountData;
class FolderSyncManager;
struct SyncStatusInformation;

class UIProgramBridge {
 public:
  virtual ~UIProgramBridge() = default;

  // The localized text of the key.
  virtual CString GetLocalString(const CStringA& key) = 0;
  // The texts of several keys, in their order; the program's bridge asks
  // for them together. By default one by one.
  virtual std::vector<CString> GetLocalStrings(const std::vector<CStringA>& keys) {
    std::vector<CString> texts;
    texts.reserve(keys.size());
    for (const CStringA& key : keys) texts.push_back(GetLocalString(key));
    return texts;
  }
  // The action "login" with the account's details.
  virtual void NotifyLogin(const CAccountData& record) = 0;
  // An action without details of its own ("logout").
  virtual void SendAction(const CStringA& action, const CString& detail) = 0;
  // Shows or hides a window of the program ("ALL" hides every window).
  virtual void HandleWindowsDisplay(const CStringA& windowName, bool show) = 0;
  virtual void SetConditionalAccessPolicy(const CString& description) = 0;
  virtual void ShowOnboardDialog() = 0;
  // The sync settings of the signed-in account again, for the reason given
  // ("afterLogin").
  virtual void RefreshSync11Setting(const CStringA& reason) = 0;
  // A message dialog; the program's answer runs the OK or the Cancel action.
  virtual void ShowMessageDlg(const CString& title, const CString& content, bool modal, int style, int type,
                              std::function<void()> onOk, std::function<void()> onCancel, HWND owner) = 0;
  virtual void ShowTrayDialog() = 0;
  // The proxy refused the credentials.
  virtual void NotifyProxyAuthenticateFail() = 0;
  // The sync engine's state of one item (observerAction 0 Added ... 6
  // Unknown) and the tray's sync status (0 normal, 1 syncing, 2 paused).
  // The program's bridge sends them on; by default nothing is sent.
  virtual void UpdateSyncItem(int /*observerAction*/, const std::string& /*accountId*/,
                              const std::u16string& /*fullPath*/, const SyncStatusInformation& /*status*/) {}
  virtual void UpdateSyncStatus(int /*status*/) {}
  // Shows or hides one window of the program by name ("SyncErrorWindow").
  virtual void ShowWindow(const CStringA& /*windowName*/, bool /*show*/) {}
  // The settings window at one tab ("TabSync").
  virtual void ShowSettingDlg(const CStringA& /*tabId*/) {}
  // The confirmed connectivity.
  virtual void NotifyNetworkChanged(bool /*connected*/) {}
  // The sync run's progress: jobs queued and finished.
  virtual void UpdateSyncProgress(int /*total*/, int /*completed*/) {}
  // The drive's root in the file manager, or the program's drive view.
  virtual void GoToDriveExplorer() {}
  // The sync engine whose counters and lists the program is told of; not
  // owned, null once it is gone.
  virtual void SetSyncEngine(FolderSyncManager* /*engine*/) {}
  // The tray's requests: the sign-in state, the notice list, and the
  // signed-in devices list sent again.
  virtual void NotifyLoginStatus(bool /*isLogin*/) {}
  virtual void OpenNoticeList() {}
  virtual void RefreshLogInList() {}
};

namespace UIProgram {

// Null while the program is not connected.
UIProgramBridge* Bridge();
void SetBridge(UIProgramBridge* bridge);

// The program's text of the key, or the key itself without a program.
CString LocalString(const char* key);
// The texts of the keys, in their order, asked together.
std::vector<CString> LocalStrings(const std::vector<const char*>& keys);

}  // namespace UIProgram
