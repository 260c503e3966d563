// The virtual-disk interface: one object serves one disk. The program
// derives from CBFS and overrides the events it answers; the disk calls
// them on its worker threads, many at once. A disk is created as a storage,
// its media mounted, and reached at a mounting point: a drive letter ("W:",
// optionally followed by ";" and network names), which is the letter's mount
// folder (Platform/Win32/PathMap.h). Operations answer a Windows error code
// (0 = success) unless said otherwise, and leave it with its text as the
// object's last error.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Cbfs/CbfsEvents.h"
#include "Platform/Win32/Types.h"

namespace Platform::Cbfs {
class Storage;
}

// Driver states of GetDriverStatus.
constexpr INT CBFS_MODULE_DRIVER = 2;
constexpr INT CBFS_DRIVER_NOT_INSTALLED = 0;
constexpr INT CBFS_DRIVER_RUNNING = 4;
// NotifyDirectoryChange actions.
constexpr INT CBFS_NOTIFY_ACTION_REMOVED = 2;
constexpr INT CBFS_NOTIFY_ACTION_MODIFIED = 6;
// Mounting-point flags.
constexpr INT CBFS_MOUNT_LOCAL = 0x20020000;
constexpr INT CBFS_MOUNT_NETWORK = 0x20040000;
// The code of a disk that cannot be served here: the system offers no FUSE.
constexpr INT CBFS_ERROR_DRIVER_REQUIRED = 588;

// The sector size a "SectorSize" setting names: its decimal value, or 512
// when it is empty, 0, negative, not a number or out of range.
INT64 CbfsSectorSize(const std::u16string& value);

// A derived class takes its disk down (UnmountMedia or DeleteStorage)
// before its own members go: the base's destructor does it too late for
// events that need them.
class CBFS {
 public:
  CBFS();
  virtual ~CBFS();
  CBFS(const CBFS&) = delete;
  CBFS& operator=(const CBFS&) = delete;

  // 0 when disks can be served (FUSE is usable), else CBFS_ERROR_DRIVER_REQUIRED.
  INT Initialize(LPCWSTR productName);
  // CBFS_DRIVER_RUNNING when FUSE is usable, else CBFS_DRIVER_NOT_INSTALLED.
  INT GetDriverStatus(LPCWSTR productName, INT module);
  // The FUSE library's version in four 16-bit parts, highest first.
  INT64 GetModuleVersion(LPCWSTR productName, INT module);
  // Nothing to install: answers whether FUSE is usable, with the reason.
  INT Install(LPCWSTR cabPath, LPCWSTR productName, LPCWSTR path, INT modules, INT flags);
  INT Uninstall(LPCWSTR cabPath, LPCWSTR productName, LPCWSTR path, INT flags);

  // "Name=Value" stores a setting; "Name" alone answers its value ("" when
  // unknown). Names are matched without case.
  std::u16string Config(LPCWSTR setting);
  INT SetIntProperty(INT id, INT64 value);
  INT64 GetIntProperty(INT id);

  INT SetStorageType(INT type);
  INT SetStorageCharacteristics(INT characteristics);
  INT SetFileSystemName(LPCWSTR name);
  // Non-zero while a storage exists.
  BOOL GetActive();

  INT CreateStorage();
  // Fires Mount.
  INT MountMedia(INT timeout);
  // Mounts the disk at the mounting point's folder, which is made when
  // missing. 183 when that folder already serves a file system, 87 for a
  // text without a drive letter other than C, 5 when FUSE refuses the mount.
  INT AddMountingPoint(LPCWSTR mountingPoint, INT flags, INT64 authenticationId);
  // Index -1 names the point by its text. Waits until the disk's worker
  // threads have ended; files still open on the disk are cut off.
  INT RemoveMountingPoint(INT index, LPCWSTR mountingPoint, INT flags, INT64 authenticationId);
  // Fires Unmount.
  INT UnmountMedia(BOOL force);
  INT DeleteStorage(BOOL force);

  // Drops what the system holds of a path (its entry, attributes and
  // cached pages); the next access asks the events again.
  BOOL NotifyDirectoryChange(LPCWSTR path, INT action, LPCWSTR newPath);
  // Inside an event: the image path of the requesting process, drive-letter
  // form ("C:\usr\bin\cat"); "" outside an event or when unknown.
  std::u16string GetOriginatorProcessName();
  // Tests: the path GetOriginatorProcessName answers from now on, in and
  // outside events; "" gives the requester's again.
  void SetOriginatorOverride(std::u16string path);
  INT ReleaseUnusedFiles();
  // Windows wildcard matching ("*", "?", "*.*"); ASCII case is always
  // ignored, as names on the disk are.
  BOOL IsFileNameMaskMatch(LPCWSTR mask, LPCWSTR name, BOOL caseSensitive);

  INT GetLastErrorCode();
  std::u16string GetLastErrorText();

  // Events; the defaults do nothing and answer 0.
  virtual INT FireMount(CBFSMountEventParams* e);
  virtual INT FireUnmount(CBFSUnmountEventParams* e);
  virtual INT FireGetVolumeSize(CBFSGetVolumeSizeEventParams* e);
  virtual INT FireGetVolumeLabel(CBFSGetVolumeLabelEventParams* e);
  virtual INT FireSetVolumeLabel(CBFSSetVolumeLabelEventParams* e);
  virtual INT FireGetVolumeId(CBFSGetVolumeIdEventParams* e);
  virtual INT FireCreateFile(CBFSCreateFileEventParams* e);
  virtual INT FireOpenFile(CBFSOpenFileEventParams* e);
  virtual INT FireCleanupFile(CBFSCleanupFileEventParams* e);
  virtual INT FireCloseFile(CBFSCloseFileEventParams* e);
  virtual INT FireGetFileInfo(CBFSGetFileInfoEventParams* e);
  virtual INT FireSetFileSize(CBFSSetFileSizeEventParams* e);
  virtual INT FireSetFileAttributes(CBFSSetFileAttributesEventParams* e);
  virtual INT FireEnumerateDirectory(CBFSEnumerateDirectoryEventParams* e);
  virtual INT FireCloseDirectoryEnumeration(CBFSCloseDirectoryEnumerationEventParams* e);
  virtual INT FireIsDirectoryEmpty(CBFSIsDirectoryEmptyEventParams* e);
  virtual INT FireReadFile(CBFSReadFileEventParams* e);
  virtual INT FireWriteFile(CBFSWriteFileEventParams* e);
  virtual INT FireEnumerateNamedStreams(CBFSEnumerateNamedStreamsEventParams* e);
  virtual INT FireCanFileBeDeleted(CBFSCanFileBeDeletedEventParams* e);
  virtual INT FireDeleteFile(CBFSDeleteFileEventParams* e);
  virtual INT FireRenameOrMoveFile(CBFSRenameOrMoveFileEventParams* e);
  virtual INT FireGetFileSecurity(CBFSGetFileSecurityEventParams* e);
  virtual INT FireSetFileSecurity(CBFSSetFileSecurityEventParams* e);

 private:
  INT SetError(INT code, std::u16string text);

  std::unique_ptr<Platform::Cbfs::Storage> storage_;
  std::mutex originatorLock_;
  std::u16string originatorOverride_;
};

// The kit's generic call on a CBFS object: the parameters are pointer-sized
// slots (texts as LPCWSTR, numbers as their value), their sizes not used.
// Method 10027 is CBFS::Install with five parameters (cab path, product,
// path, modules, flags; the reboot indication, always 0 here, left in the
// slot after them) and 10042 CBFS::Uninstall with four (cab path, product,
// path, flags; reboot in the fifth slot). Other methods, or too few
// parameters, answer 87. GetLastErrorCode is the
// object's last error.
constexpr INT CBFS_METHOD_INSTALL = 10027;
constexpr INT CBFS_METHOD_UNINSTALL = 10042;
INT CBFSConnect_CBFS_Do(void* object, INT method, INT paramCount, void** params, INT* cbparams, INT64* result);
INT CBFSConnect_CBFS_GetLastErrorCode(void* object);

namespace Platform::Cbfs {
// Tests see the generic calls in place of the kit: the hook answers them.
// An empty hook restores the kit.
using GenericCallHook = std::function<INT(INT method, INT paramCount, void** params)>;
void SetGenericCallHook(GenericCallHook hook);
}  // namespace Platform::Cbfs
