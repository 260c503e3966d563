/*
 * Numbers the machine's disks and describes them from a sysfs tree under root_. A drive number is
 * a position in the sorted list from Disks, which is read afresh on each call, so a number holds
 * only while the set of disks stays the same. A path is resolved to its file system's device, then
 * to a block device, then through partitions and mapper layers to a disk; Query goes from the
 * number back to the disk's details.
 */
#include "Platform/Device/Device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Win32/PathMap.h"

namespace fs = std::filesystem;

namespace Platform {

namespace {

// The whole content of a small sysfs file, without the trailing line break.
bool ReadSmallFile(const fs::path& path, std::string& out) {
  // Read to the end of the stream, since the size sysfs reports for a file need not match its
  // content. An empty file still counts as read.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\0')) out.pop_back();
  return true;
}

// The serial number of a SCSI unit serial number page: 4 header bytes, then
// the serial (length in bytes 2 and 3).
std::string SerialFromVpdPage80(const std::string& page) {
  // The casts matter: where char is signed, byte 0x80 would be negative and never match. Bytes 00
  // 80 00 04 followed by "ABCD" give "ABCD".
  if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return {};
  const std::size_t length = (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
  // The page may hold less than its stated length, also because ReadSmallFile strips trailing zero
  // bytes.
  std::string serial = page.substr(4, std::min(length, page.size() - 4));
  serial.erase(std::find(serial.begin(), serial.end(), '\0'), serial.end());
  return serial;
}

}  // namespace

SysfsDiskDrives::SysfsDiskDrives(std::string root) : root_(std::move(root)) {}

std::vector<std::string> SysfsDiskDrives::Disks() const {
  std::vector<std::string> disks;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(root_) / "block", ec)) {
    std::error_code ignored;
    // Loop and mapper devices have no "device" entry and so get no number.
    if (fs::exists(entry.path() / "device", ignored)) disks.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting keeps the numbers stable. The order is by text, so
  // sdaa comes before sdb.
  std::sort(disks.begin(), disks.end());
  return disks;
}

// Gives the name itself for a disk, otherwise searches the underlying devices depth first. With
// several disks below, the first one found in name order is the answer; empty means none.
std::string SysfsDiskDrives::DiskOfBlock(const std::string& blockName, int depth) const {
  const auto disks = Disks();
  if (std::find(disks.begin(), disks.end(), blockName) != disks.end()) return blockName;
  // Bounds the recursion through stacked devices.
  if (depth > 8) return {};
  // A mapper device: follow its first underlying device.
  std::vector<std::string> slaves;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(root_) / "block" / blockName / "slaves", ec)) {
    slaves.push_back(entry.path().filename().string());
  }
  std::sort(slaves.begin(), slaves.end());
  for (const auto& slave : slaves) {
    // A slave may be a partition: its disk is the folder above it.
    std::error_code ignored;
    const fs::path real = fs::canonical(fs::path(root_) / "class" / "block" / slave, ignored);
    std::string name = slave;
    if (!ignored && fs::exists(real / "partition", ignored)) name = real.parent_path().filename().string();
    const std::string disk = DiskOfBlock(name, depth + 1);
    if (!disk.empty()) return disk;
  }
  return {};
}

// For 8:1 the link dev/block/8:1 may resolve to a folder ending in block/sda/sda1; its "partition"
// entry leads up to sda, whose index is the answer. 0xFFFFFFFF means no disk was found.
UINT32 SysfsDiskDrives::DriveNumberOfDevice(unsigned major, unsigned minor) const {
  std::error_code ec;
  const fs::path link = fs::path(root_) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  const fs::path real = fs::canonical(link, ec);
  if (ec) return 0xFFFFFFFFu;
  std::string name = real.filename().string();
  if (fs::exists(real / "partition", ec)) name = real.parent_path().filename().string();
  const std::string disk = DiskOfBlock(name, 0);
  if (disk.empty()) return 0xFFFFFFFFu;
  const auto disks = Disks();
  return static_cast<UINT32>(std::find(disks.begin(), disks.end(), disk) - disks.begin());
}

UINT32 SysfsDiskDrives::DriveNumberOfPath(std::u16string_view path) const {
  std::string native;
  if (ToNativePath(path, native) != 0) return 0xFFFFFFFFu;
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return 0xFFFFFFFFu;
  // st_dev is the device of the file system that holds the path. One without a block device, such
  // as tmpfs, finds no link and gives 0xFFFFFFFF.
  return DriveNumberOfDevice(major(st.st_dev), minor(st.st_dev));
}

// An unknown number leaves out untouched. Otherwise the record is reset first, and an attribute
// that can't be read does not fail the call.
bool SysfsDiskDrives::Query(UINT32 number, DiskDriveRecord& out) const {
  const auto disks = Disks();
  if (number >= disks.size()) return false;
  out = DiskDriveRecord{};
  out.name = disks[number];
  out.deviceId = "\\\\.\\PHYSICALDRIVE" + std::to_string(number);
  const fs::path block = fs::path(root_) / "block" / out.name;
  ReadSmallFile(block / "device" / "model", out.model);
  // SCSI and NVMe disks show the serial on the device, virtio disks on the
  // block device itself.
  if (!ReadSmallFile(block / "device" / "serial", out.serialNumber) &&
      !ReadSmallFile(block / "serial", out.serialNumber)) {
    std::string page;
    // Tried only when neither serial file can be read; a readable but empty one ends the search.
    if (ReadSmallFile(block / "device" / "vpd_pg80", page)) out.serialNumber = SerialFromVpdPage80(page);
  }
  std::string sectors;
  if (ReadSmallFile(block / "size", sectors)) {
    try {
      // sysfs counts in 512-byte units whatever the disk's own block size: 2048 gives 1048576
      // bytes. Text that is no number makes stoll throw and leaves the size 0.
      out.size = static_cast<std::int64_t>(std::stoll(sectors)) * 512;
    } catch (const std::exception&) {
      out.size = 0;
    }
  }
  return true;
}

std::string GetComputerHostName() {
  // Zero-filled and one byte larger than the length passed, so the name stays terminated even when
  // it is cut.
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return {};
  return buffer;
}

}  // namespace Platform
