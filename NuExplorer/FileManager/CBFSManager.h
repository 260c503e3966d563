// The process-wide manager of the accounts' disks: it mounts and unmounts
// an account's drive and installs, removes and queries the disk driver
// through a kit object of its own that never serves a disk. Here the driver
// is FUSE, which is installed with the system: "installing" asks whether it
// is usable.
//
// The account-facing operations (MountCustomDrive, UnmountCustomDrive and
// the drive information for the thumbnail extensions) are built with the
// accounts, which they read.
#pragma once

#include "OrbCommon/LockObject.h"
#include "Platform/Cbfs/CBFS.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/Object.h"
#include "Platform/Win32/Types.h"

class CAccount;

inline constexpr char16_t kCbfsProductName[] = u"TAVVO_KELMO_DRIVE_EXPLORER";

class CCBFSManager : public CObject {
 public:
  static constexpr int kUtilityAttempts = 10;
  static constexpr DWORD kUtilityWaitMs = 3000;
  static constexpr INT kInstallModules = 0x10003;

  static CCBFSManager& GetInstance();

  CCBFSManager() = default;
  ~CCBFSManager() override = default;
  CCBFSManager(const CCBFSManager&) = delete;
  CCBFSManager& operator=(const CCBFSManager&) = delete;

  // The drive letter mounted ("W:"), or empty on failure.
  CString MountCustomDrive(CAccount* account);
  // Unmounts the account's drive when it is mounted, under the lock.
  void UnmountCustomDrive(CAccount* account, int deleteStorage);
  // Tells the thumbnail extensions which letters the drives have.
  void SendDriveInformationToThumbnailProviders();

  void InstallDriver();
  void UninstallDriver();
  // The driver utility, started with an argument vector; each of the ten
  // attempts waits at most kUtilityWaitMs for the utility's end, then reads
  // the driver's status.
  void InstallByUtility();
  void UninstallByUtility();
  INT GetDriverStatus();
  CString GetDriverStatusText();

  // The driver utility's path: the program folder and "KelmoDriveUtils".
  virtual CString GetUtilityPath();

  OrbCommon::CLockObject m_Lock{CString()};
  CBFS m_Cbfs;

 private:
  void RunUtility(const char16_t* argument, bool untilInstalled);
};
