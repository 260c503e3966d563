/*
 * Tells what kind of drive a folder lies on by mapping its Windows path to a native one, asking
 * statfs about the file system there and sorting the answer by magic number.
 */
#include "Platform/Win32/DriveType.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <string>

#include "Platform/Win32/PathMap.h"

namespace {

// File-system magic numbers not in every linux/magic.h.
constexpr unsigned long kFuseMagic = 0x65735546;
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;
constexpr unsigned long kSmbMagic = 0x517B;
constexpr unsigned long kNfsMagic = 0x6969;
constexpr unsigned long kIso9660Magic = 0x9660;
constexpr unsigned long kUdfMagic = 0x15013346;
constexpr unsigned long kTmpfsMagic = 0x01021994;
constexpr unsigned long kRamfsMagic = 0x858458F6;

}  // namespace

UINT GetDriveTypeW(LPCWSTR rootPathName) {
  std::string native = ".";
  // A null or empty path skips the mapping, so "." stays and the current folder is examined.
  if (rootPathName && *rootPathName && Platform::ToNativePath(rootPathName, native) != 0) return DRIVE_NO_ROOT_DIR;
  struct statfs fs;
  if (::statfs(native.c_str(), &fs) != 0) return DRIVE_NO_ROOT_DIR;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case kFuseMagic:
    case kCifsMagic:
    case kSmb2Magic:
    case kSmbMagic:
    case kNfsMagic:
      return DRIVE_REMOTE;
    case kIso9660Magic:
    case kUdfMagic:
      return DRIVE_CDROM;
    case kTmpfsMagic:
    case kRamfsMagic:
      return DRIVE_RAMDISK;
    default:
      // A magic number not listed above, such as that of ext4, counts as a fixed disk.
      return DRIVE_FIXED;
  }
}
