// The basic settings page: automatic sign-in, start-up, automatic sign-out
// of other devices, the virtual drive, its name and letter, the devices
// signed in. Every operation acts on the active account, its settings and
// the process-wide settings; without them setters do nothing and getters
// answer false or empty.
#pragma once

#include <vector>

#include "NuExplorer/DriveService/ManagerQueryTypes.h"
#include "NuExplorer/UIInterfaces/UIHandler.h"
#include "Platform/MFC/CString.h"

class IBaseSettingHandler : public ISettingHandlerInterface {
 public:
  virtual bool ShowAutoLogin() = 0;
  virtual void SetAutoLogin(bool on) = 0;
  virtual bool IsAutoLogin() = 0;
  virtual void SetAutoStartUp(bool on) = 0;
  virtual bool IsAutoStartUp() = 0;
  virtual void SetAutoLogout(bool on) = 0;
  virtual bool IsAutoLogout() = 0;
  virtual bool KickOutOther(const CString& clientKey, bool all) = 0;
  virtual std::vector<LoginInformation> GetLoginUserList() = 0;
  virtual void SetUseVirtualDrive(bool on) = 0;
  virtual bool IsUseVirtualDrive() = 0;
  virtual void UpdateVirtualDrive(const CString& driveName, const CString& driveLetter) = 0;
  virtual bool GetDriveInfo(CString& driveName, CString& driveLetter, CString& freeLetters) = 0;
  virtual bool ExploreDrive() = 0;
  virtual bool IsUploading() = 0;
  virtual void RestartApp() = 0;
};

class CBaseSettingHandler : public IBaseSettingHandler {
 public:
  bool ShowAutoLogin() override;
  void SetAutoLogin(bool on) override;
  bool IsAutoLogin() override;
  void SetAutoStartUp(bool on) override;
  bool IsAutoStartUp() override;
  void SetAutoLogout(bool on) override;
  // Read from the account's settings file each time; the value read
  // replaces the one held in memory.
  bool IsAutoLogout() override;
  // One device by its client key, or every other device.
  bool KickOutOther(const CString& clientKey, bool all) override;
  std::vector<LoginInformation> GetLoginUserList() override;
  // Off unmounts the drive; on mounts it unless it is mounted already.
  void SetUseVirtualDrive(bool on) override;
  bool IsUseVirtualDrive() override;
  // Stores the name and letter in the active account's record and writes it;
  // a letter other than one of A-Z (with or without its colon) changes
  // nothing and is logged.
  void UpdateVirtualDrive(const CString& driveName, const CString& driveLetter) override;
  // An account without a drive name gets its cloud type's name, in memory
  // only. freeLetters: the letters no drive of the machine uses, the
  // account's own counted free.
  bool GetDriveInfo(CString& driveName, CString& driveLetter, CString& freeLetters) override;
  // Opens the drive's root in the file manager.
  bool ExploreDrive() override;
  // Whether a file opened from the drive may still be uploading.
  bool IsUploading() override;
  // Posts the main window's restart message.
  void RestartApp() override;
};

// One letter A-Z, perhaps followed by ':'.
bool IsDriveLetter(const CString& letter);

// The IPv4 address texts of every network adapter, in adapter order.
std::vector<CString> GetLocalIPAddressList();
