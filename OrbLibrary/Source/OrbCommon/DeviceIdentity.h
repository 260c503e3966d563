// The computer's stable identifier (MD5 of the model and serial number of
// the disk that holds the local application-data folder, kept encrypted in
// "PCUniqueID.ini") and its host name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// One physical disk. Index -1: no disk was found.
struct DISK_DRIVE_INFO {
  INT32 Index = -1;
  CString DeviceID;
  CString PNPDeviceID;
  CString SerialNumber;
  CString Model;
  CString InterfaceType;
  INT64 Size = 0;
};

namespace OrbCommon {

// Where the disk answers come from: the system's disks by default, a table
// of the tests' own otherwise.
class IDiskDriveSource {
 public:
  virtual ~IDiskDriveSource() = default;
  // The disk number of the volume that holds the path; 0xFFFFFFFF on failure.
  virtual UINT32 GetPhysicalDriveNumber(CString path) = 0;
  // The disk's record; Index -1 when there is no such disk.
  virtual DISK_DRIVE_INFO GetDiskDriveInfo(UINT32 index) = 0;
};

// Replaces the source (not owned; null restores the system's). Called before
// other threads ask.
void SetDiskDriveSource(IDiskDriveSource* source);

// The identifier: 32 lower-case hexadecimal characters, computed by the
// first call of the process and kept. Only the usage statistics pass true:
// when the identity file holds no values the disk is then not asked (and the
// MD5 of ":" results).
CString GetPCUniqueID(bool skipHardware);

// Texts trimmed of spaces, tabs, CR and LF.
DISK_DRIVE_INFO GetDiskDriveInfo(UINT32 index);
UINT32 GetPhysicalDriveNumber(CString path);

// The host name, cached once read; empty when it cannot be read.
CStringA GetHostName();

namespace Details {

// The system's source over the sysfs tree at root.
std::unique_ptr<IDiskDriveSource> MakeSysfsDiskDriveSource(std::string root);

// The identifier for the given identity file, without the process cache:
// reads the stored value, asks the disk when it holds none, and rewrites it.
CString ComputePCUniqueID(bool skipHardware, CString filePath);

// The identity file's key text: the creation FILETIME's eight bytes from the
// least significant up, two upper-case hexadecimal digits each.
CStringA MakeIdentityKeyText(std::uint64_t creationTime);

}  // namespace Details

}  // namespace OrbCommon
