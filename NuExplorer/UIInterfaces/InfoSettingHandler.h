// The information page: the account's storage use, the version and device,
// whether the program runs normally, the sending of the local logs through
// the reporter, and the support and drive-settings web pages.
#pragma once

#include <functional>

#include "NuExplorer/UIInterfaces/UIHandler.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// What the information page asks of the update-notice manager; the
// application shell sets it once the manager exists.
struct UpdateCheckServices {
  // The version check of a request from the user interface: calls onResult
  // with the update type (0 optional, 1 forced, 2 none) or onTimeout, within
  // 10 s, or neither when the check failed.
  std::function<void(std::function<void(int)> onResult, std::function<void()> onTimeout)> checkFromUI;
  // The self-update with the latest download information found.
  std::function<void()> runLatest;
};

class CInfoSettingHandler : public ISettingHandlerInterface {
 public:
  static void SetUpdateCheckServices(UpdateCheckServices services);
  // The main window's switch of detailed logging; the main window sets it
  // while it exists (an empty call clears it).
  static void SetDetailLogCall(std::function<void(bool)> call);

  virtual CString GetEmail();
  virtual CString GetVersion();
  virtual CString GetDeviceId();
  // Without an active account, drive or server manager the outputs stay as
  // the caller set them.
  virtual void GetStorageInfo(INT64& totalBytes, INT64& freeBytes, INT64& usedBytes, bool& usePrivateDrive);
  virtual CString GetDriveLetter();
  // Signed in and the network available.
  virtual bool IsExplorerActive();
  // Writes the filter list to "filters.txt" in the log folder and runs the
  // reporter with the payload; true when it ended with 0 within the limit
  // ([SendLog] TimeoutSeconds of Application.ini, default 600), which ends
  // it otherwise.
  virtual bool SendLocalLogs();
  // Whether an update is offered; false on a time-out or while no notice
  // manager answers.
  virtual bool GetUpdateStatus();
  // Checks and, when an update is offered, hands over to the launcher.
  virtual void UpgradeLatestVersion();
  // Detailed logging on or off through the main window; without one only
  // logged.
  virtual void AdjustLogLevel(bool isTrace);
  virtual void SendLogSupportMessage();
  virtual void ShowDriveSettingsPage();

  // The reporter's limit in milliseconds; 0 reads the setting.
  DWORD m_reporterTimeoutMs = 0;
};

// The reporter's payload for the account: the compact JSON text, names in order.
CStringA SendLogPayload(const CString& userId);
// Whether the cookie names the region ("KELMO_RE_LOC=" with a ";" after it).
bool HasRegionCookie(const CString& cookie);
