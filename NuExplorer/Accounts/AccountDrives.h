// The accounts' side of their disks: mounting through the drive manager,
// the drive of the current account, the letters the thumbnail extensions
// learn, and the drive host that answers the drive's questions about the
// accounts.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "Platform/MFC/CString.h"

// The current account's drive, held; empty without a current account or drive.
CDriveHold GetCurrentAccountDrive();

// The drive letters of the drives by kind (personal storage, OneDrive,
// Google Drive, Dropbox, company drive), as last sent to the thumbnail
// extensions.
std::array<std::vector<CString>, 5> GetThumbnailDriveLists();
// Told the lists each time they are rebuilt, after the rebuild (the main
// pipe's hub shows them to the shell extensions and pushes them on).
void SetThumbnailDriveListsListener(std::function<void(const std::array<std::vector<CString>, 5>&)> listener);

// Where the drive's toasts go: the shell's toast notifier once it sets them;
// unset, the base's records keep them.
struct DriveToastHooks {
  std::function<bool()> supported;
  std::function<void(int kind, const CString& text, bool once)> show;
  std::function<void(const CString& text, const CString& extension)> showRestrictedExtension;
};
void SetDriveToastHooks(DriveToastHooks hooks);

// Answers the drive's questions about the accounts (free letters, the
// signed-in user's service information, the drive name a rename stores);
// the main window's notices stay with the base until the shell adds them.
class CAccountDriveHost : public CDriveHost {
 public:
  CString ListFreeDriveLetters(CString keep) override;
  bool IsRestrictedExtension(CString extension) override;
  bool CanShowToasts() override;
  void ShowToast(int kind, CString text, bool once) override;
  void ShowRestrictExtensionsToast(CString text, CString extension) override;
  bool UsePrivateFolder() override;
  bool MessageService() override;
  // Stores the name as the drive name of the mounted account at the letter.
  void StoreDriveName(CString driveLetter, CString name) override;
};

// The process's account drive host, installed as the drive host on first use.
CAccountDriveHost& InstallAccountDriveHost();
