// The computer's disks, from sysfs, and its host name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Win32/Types.h"

namespace Platform {

// One physical disk. Texts are as sysfs holds them (untrimmed); absent ones
// are empty, an unknown size is 0.
struct DiskDriveRecord {
  std::string name;          // kernel name, such as "sda" or "nvme0n1"
  std::string deviceId;      // "\\.\PHYSICALDRIVE<n>"
  std::string serialNumber;  // device/serial, serial, else the unit serial page (VPD 0x80)
  std::string model;         // device/model
  std::int64_t size = 0;     // bytes
};

// The physical disks under a sysfs tree: the entries of <root>/block that
// have a device (loop, RAM and mapper devices have none), numbered 0, 1, ...
// in name order.
class SysfsDiskDrives {
 public:
  explicit SysfsDiskDrives(std::string root = "/sys");

  // The number of the disk that holds the block device major:minor; a
  // partition counts for its disk, a mapper device (LVM, crypt) for the disk
  // of its first underlying device. 0xFFFFFFFF when there is none.
  UINT32 DriveNumberOfDevice(unsigned major, unsigned minor) const;
  // The same for the file system that holds a Windows-form path.
  UINT32 DriveNumberOfPath(std::u16string_view path) const;
  // False when there is no disk of that number.
  bool Query(UINT32 number, DiskDriveRecord& out) const;

 private:
  std::vector<std::string> Disks() const;
  std::string DiskOfBlock(const std::string& blockName, int depth) const;

  std::string root_;
};

// The host name, empty when it cannot be read.
std::string GetComputerHostName();

}  // namespace Platform
