#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/Device/Device.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A small sysfs tree: an NVMe disk, a SCSI disk with two partitions and its
// serial only in the unit serial page, a virtio disk, a loop device and an
// LVM volume on the SCSI disk's second partition.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("sysfs");
    ASSERT_FALSE(m_tempDir->Path().empty());
    root_ = m_tempDir->Path();
    Write("block/nvme0n1/device/model", "Fast NVMe 1TB                           \n");
    Write("block/nvme0n1/device/serial", "  S4EVNX0N123456\n");
    Write("block/nvme0n1/size", "1953525168\n");
    Write("block/sda/device/model", "SATA DISK\n");
    Write("block/sda/device/vpd_pg80", std::string("\x00\x80\x00\x08WD-12345", 12));
    Write("block/sda/size", "100\n");
    Write("block/sda/sda1/partition", "1\n");
    Write("block/sda/sda2/partition", "2\n");
    Write("block/vda/device/features", "x\n");
    Write("block/vda/serial", "virt-serial\n");
    Write("block/loop0/size", "0\n");
    Write("block/dm-0/size", "50\n");
    fs::create_directories(root_ / "block/dm-0/slaves");
    Link("block/dm-0/slaves/sda2", "../../sda/sda2");
    Link("class/block/sda2", "../../block/sda/sda2");
    Link("dev/block/259:0", "../../block/nvme0n1");
    Link("dev/block/8:1", "../../block/sda/sda1");
    Link("dev/block/7:0", "../../block/loop0");
    Link("dev/block/254:0", "../../block/dm-0");
  }

  void Write(const std::string& relative, const std::string& content) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }
  void Link(const std::string& relative, const std::string& target) {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_symlink(target, root_ / relative);
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path root_;
};

TEST_F(FakeSysfs, DisksAreNumberedInNameOrder) {
  const Platform::SysfsDiskDrives drives(root_.string());
  EXPECT_EQ(drives.DriveNumberOfDevice(259, 0), 0u);  // nvme0n1
  EXPECT_EQ(drives.DriveNumberOfDevice(8, 1), 1u);    // sda1 is on sda
  EXPECT_EQ(drives.DriveNumberOfDevice(254, 0), 1u);  // dm-0 lies on sda2
  EXPECT_EQ(drives.DriveNumberOfDevice(7, 0), 0xFFFFFFFFu);  // loop device
  EXPECT_EQ(drives.DriveNumberOfDevice(9, 9), 0xFFFFFFFFu);  // unknown
}

TEST_F(FakeSysfs, QueryReadsModelSerialAndSize) {
  const Platform::SysfsDiskDrives drives(root_.string());
  Platform::DiskDriveRecord disk;
  ASSERT_TRUE(drives.Query(0, disk));
  EXPECT_EQ(disk.name, "nvme0n1");
  EXPECT_EQ(disk.deviceId, "\\\\.\\PHYSICALDRIVE0");
  EXPECT_EQ(disk.model, "Fast NVMe 1TB                           ");
  EXPECT_EQ(disk.serialNumber, "  S4EVNX0N123456");
  EXPECT_EQ(disk.size, 1953525168LL * 512);
  ASSERT_TRUE(drives.Query(1, disk));
  EXPECT_EQ(disk.name, "sda");
  EXPECT_EQ(disk.serialNumber, "WD-12345");
  EXPECT_EQ(disk.size, 51200);
  ASSERT_TRUE(drives.Query(2, disk));
  EXPECT_EQ(disk.name, "vda");
  EXPECT_EQ(disk.model, "");
  EXPECT_EQ(disk.serialNumber, "virt-serial");
  EXPECT_FALSE(drives.Query(3, disk));
}

TEST_F(FakeSysfs, PathsWithoutALocalDisk) {
  const Platform::SysfsDiskDrives drives(root_.string());
  EXPECT_EQ(drives.DriveNumberOfPath(u"\\\\server\\share\\x"), 0xFFFFFFFFu);
  EXPECT_EQ(drives.DriveNumberOfPath(u"C:\\no\\such\\folder\\here"), 0xFFFFFFFFu);
}

TEST(HostName, MatchesTheSystem) {
  char expected[256] = {};
  ASSERT_EQ(::gethostname(expected, sizeof(expected) - 1), 0);
  EXPECT_EQ(Platform::GetComputerHostName(), expected);
}

}  // namespace
