/*
 * Checks the volume and drive-letter calls against mount tables in the format of
 * /proc/self/mountinfo. The fixture installs a function that returns the text behind a global
 * pointer, so a test can change the mounts by assigning another table. Enumerate then walks the
 * volumes as a Win32 caller would, and the tests compare names, devices and mount paths. One test
 * runs without the fixture, on the real mounts of the system.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/Volume.h"

namespace {

// Tests assign another table here; the installed source reads the pointer at each call, so the
// change needs no new installation.
const char* g_mountInfo = "";
std::string FixtureMountInfo() { return g_mountInfo; }

// Root on sda2, /boot on sda1 and also mounted at /srv/boot-copy, a data disk
// mounted only as a folder with a blank in its name, a folder of it bound to
// /bind (not a mount path), a volume seen only through such a bind, a
// tmpfs, two btrfs subvolumes of one disk, and a virtual drive's mount.
const char* const kMountInfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 8:1 / /boot rw,relatime shared:2 - vfat /dev/sda1 rw\n"
    "24 22 8:17 / /mnt/data\\040disk rw shared:3 - ext4 /dev/sdb1 rw\n"
    "25 22 8:17 /projects /bind rw shared:3 - ext4 /dev/sdb1 rw\n"
    "26 22 8:33 /only-a-folder /elsewhere rw - xfs /dev/sdc1 rw\n"
    "27 22 0:25 / /run rw,nosuid - tmpfs tmpfs rw\n"
    "28 22 8:1 / /srv/boot-copy rw - vfat /dev/sda1 rw\n"
    "29 22 0:40 / /home rw - btrfs /dev/nvme0n1p3 rw,subvol=/home\n"
    "30 22 0:41 / /var rw - btrfs /dev/nvme0n1p3 rw,subvol=/var\n"
    "31 22 0:50 / /tmp/kd-vol-home/KelmoDrive-K rw,nosuid - fuse.kelmodrive kelmodrive rw\n"
    "32 22 253:0 / /opt rw - ext4 /dev/mapper/vg-opt rw\n"
    "malformed line\n";

// One volume as Enumerate collects it. The device or the paths stay empty when their query fails;
// paths is also empty for a volume without a root mount.
struct VolumeInfo {
  std::u16string name;
  std::u16string device;
  std::vector<std::u16string> paths;
};

// Runs a complete search and gathers the device and mount paths of each volume. If the search
// cannot start, the list is empty and the last error is left for the caller.
std::vector<VolumeInfo> Enumerate() {
  std::vector<VolumeInfo> out;
  WCHAR name[MAX_PATH];
  HANDLE find = FindFirstVolumeW(name, MAX_PATH);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    VolumeInfo v;
    v.name = name;
    std::u16string bare = v.name.substr(4, v.name.size() - 5);
    WCHAR target[MAX_PATH];
    if (QueryDosDeviceW(bare.c_str(), target, MAX_PATH)) v.device = target;
    WCHAR paths[MAX_PATH];
    DWORD length = 0;
    if (GetVolumePathNamesForVolumeNameW(name, paths, MAX_PATH, &length))
      for (const WCHAR* p = paths; *p; p += std::char_traits<char16_t>::length(p) + 1) v.paths.push_back(p);
    out.push_back(v);
  } while (FindNextVolumeW(find, name, MAX_PATH));
  // Read before the search is closed, since a later call may change the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindVolumeClose(find));
  return out;
}

class Volumes : public ::testing::Test {
 protected:
  // HOME must match the table: the default folder of K: becomes /tmp/kd-vol-home/KelmoDrive-K,
  // which is where the table mounts the virtual drive.
  void SetUp() override {
    ::setenv("HOME", "/tmp/kd-vol-home", 1);
    g_mountInfo = kMountInfo;
    Platform::SetMountInfoSource(&FixtureMountInfo);
  }
  // Takes the fixture's table out again, so that tests without this fixture do not see it.
  void TearDown() override { Platform::SetMountInfoSource(nullptr); }
};

}  // namespace

TEST_F(Volumes, EachDeviceIsOneVolumeWithItsRootMounts) {
  struct Expected {
    const char16_t* name;
    const char16_t* device;
    std::vector<std::u16string> paths;
  };
  // The first group of a name is the major device number in hexadecimal and the last the minor
  // one: 8:17 ends in 11 and 253:0 starts with 000000FD. Devices with major number 0 are named by
  // file system type and numbers, such as btrfs_0_40, even when their source is a disk. The 11
  // valid lines give 9 volumes, because the bind of sdb1 and the second mount of sda1 join volumes
  // already listed.
  const Expected expected[] = {
      {u"\\\\?\\Volume{00000008-0000-0000-0000-000000000002}\\", u"\\Device\\sda2", {u"C:\\"}},
      {u"\\\\?\\Volume{00000008-0000-0000-0000-000000000001}\\", u"\\Device\\sda1",
       {u"C:\\boot\\", u"C:\\srv\\boot-copy\\"}},
      {u"\\\\?\\Volume{00000008-0000-0000-0000-000000000011}\\", u"\\Device\\sdb1", {u"C:\\mnt\\data disk\\"}},
      {u"\\\\?\\Volume{00000008-0000-0000-0000-000000000021}\\", u"\\Device\\sdc1", {}},
      {u"\\\\?\\Volume{00000000-0000-0000-0000-000000000019}\\", u"\\Device\\tmpfs_0_25", {u"C:\\run\\"}},
      {u"\\\\?\\Volume{00000000-0000-0000-0000-000000000028}\\", u"\\Device\\btrfs_0_40", {u"C:\\home\\"}},
      {u"\\\\?\\Volume{00000000-0000-0000-0000-000000000029}\\", u"\\Device\\btrfs_0_41", {u"C:\\var\\"}},
      {u"\\\\?\\Volume{00000000-0000-0000-0000-000000000032}\\", u"\\Device\\fuse.kelmodrive_0_50", {u"K:\\"}},
      {u"\\\\?\\Volume{000000FD-0000-0000-0000-000000000000}\\", u"\\Device\\mapper_vg-opt", {u"C:\\opt\\"}},
  };
  auto volumes = Enumerate();
  // Must stop the test on a mismatch, since the loop indexes both lists with the same counter.
  ASSERT_EQ(volumes.size(), std::size(expected));
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(volumes[i].name, expected[i].name);
    EXPECT_EQ(volumes[i].device, expected[i].device);
    EXPECT_EQ(volumes[i].paths, expected[i].paths);
  }
}

TEST_F(Volumes, BufferSizesAndUnknownNames) {
  WCHAR small[8];
  SetLastError(0);
  // A volume name has 49 characters and a terminator, far more than 8.
  EXPECT_EQ(FindFirstVolumeW(small, 8), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));

  const char16_t* boot = u"\\\\?\\Volume{00000008-0000-0000-0000-000000000001}\\";
  DWORD needed = 0;
  EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(boot, small, 8, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // The needed size counts each path with its terminator and the closing one: 8 + 1 + 17 + 1 + 1 =
  // 28.
  EXPECT_EQ(needed, std::u16string_view(u"C:\\boot\\").size() + 1 + std::u16string_view(u"C:\\srv\\boot-copy\\").size() + 1 + 1);

  WCHAR none[4];
  // A known volume without mount paths is a success, and its list is just the closing terminator.
  EXPECT_TRUE(GetVolumePathNamesForVolumeNameW(u"\\\\?\\Volume{00000008-0000-0000-0000-000000000021}\\", none, 4, &needed));
  EXPECT_EQ(needed, 1u);

  WCHAR target[MAX_PATH];
  // The device name \Device\sda2 has 12 characters and does not fit in 5.
  EXPECT_EQ(QueryDosDeviceW(u"Volume{00000008-0000-0000-0000-000000000002}", target, 5), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(QueryDosDeviceW(u"Volume{00000009-0000-0000-0000-000000000002}", target, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The two calls want opposite forms: this one refuses the trailing backslash, while the path
  // query below refuses a name without its prefix and backslash.
  EXPECT_EQ(QueryDosDeviceW(u"Volume{00000008-0000-0000-0000-000000000002}\\", target, MAX_PATH), 0u);
  EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(u"Volume{00000008-0000-0000-0000-000000000002}", target, MAX_PATH, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(Volumes, EmptyTableHasNoVolume) {
  g_mountInfo = "";
  WCHAR name[MAX_PATH];
  // Counted before the search, to show that one which finds nothing leaves no handle open.
  std::size_t handles = Platform::OpenHandleCount();
  EXPECT_EQ(FindFirstVolumeW(name, MAX_PATH), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(Platform::OpenHandleCount(), handles);
}

// Whatever backs / (a block device, a container's overlay, a tmpfs, a bind
// mount of a folder, or no line at all for it), its volume has C:\.
TEST_F(Volumes, RootIsDriveCWhateverBacksIt) {
  struct Case {
    const char* what;
    const char* table;
    const char* device;  // of the volume with C:\, empty: the device that holds / here
  } cases[] = {
      {"block device", "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n", "\\Device\\sda2"},
      {"overlay", "500 450 0:60 / / rw - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w\n",
       "\\Device\\overlay_0_60"},
      {"tmpfs", "40 1 0:31 / / rw - tmpfs tmpfs rw\n", "\\Device\\tmpfs_0_31"},
      {"bind mount", "61 60 8:3 /srv/images/root / rw - ext4 /dev/sda3 rw\n"
                     "62 61 8:3 / /srv rw - ext4 /dev/sda3 rw\n",
       "\\Device\\sda3"},
      {"no line for /", "70 1 0:44 / /proc rw - proc proc rw\n", ""},
  };
  for (const Case& c : cases) {
    g_mountInfo = c.table;
    std::vector<VolumeInfo> volumes = Enumerate();
    int roots = 0;
    for (const VolumeInfo& v : volumes)
      for (const std::u16string& p : v.paths)
        if (p == u"C:\\") {
          ++roots;
          if (*c.device) {
            EXPECT_EQ(v.device, std::u16string(c.device, c.device + std::char_traits<char>::length(c.device)))
                << c.what;
          } else {
            EXPECT_TRUE(v.device.starts_with(u"\\Device\\")) << c.what;
          }
        }
    EXPECT_EQ(roots, 1) << c.what;
  }
}

TEST(VolumesOfThisSystem, RootIsMountedAsDriveC) {
  bool sawRoot = false;
  for (const auto& v : Enumerate())
    for (const auto& p : v.paths) sawRoot = sawRoot || p == u"C:\\";
  EXPECT_TRUE(sawRoot);
}

// Drive roots: C:\ always, then each letter whose mount folder is mounted.
TEST_F(Volumes, LogicalDrivesAreTheRootAndTheMountedLetterFolders) {
  // On success the count leaves out the closing terminator. When the buffer is too small, the call
  // returns the size it needs, so a result of 64 or more must not be used as a length.
  auto list = [] {
    WCHAR buffer[64];
    const DWORD n = GetLogicalDriveStringsW(64, buffer);
    return std::u16string(buffer, n < 64 ? n : 0);
  };
  // The explicit length keeps the embedded terminators: two drives of four units each make 8.
  EXPECT_EQ(list(), std::u16string(u"C:\\\0K:\\\0", 8));
  // The folder has a blank, which the table writes as \040, so the match needs the decoded path.
  Platform::SetDriveMountFolder(u'Q', u"/mnt/data disk");
  EXPECT_EQ(list(), std::u16string(u"C:\\\0K:\\\0Q:\\\0", 12));
  WCHAR small[8];
  // Three drives take 12 units and the closing terminator makes 13.
  EXPECT_EQ(GetLogicalDriveStringsW(8, small), 13u);
  // The fixture does not reset registrations, so Q: is removed here.
  Platform::SetDriveMountFolder(u'Q', u"");
  g_mountInfo = "";
  EXPECT_EQ(list(), std::u16string(u"C:\\\0", 4));
}
