/*
 * Checks the map from device paths to drive paths, and the log lines of the scope timer. The
 * fixture replaces the system's mount table with the text in g_mountInfo, so BuildVolumeMap sees
 * just the volumes a test describes, while the map of the process itself is checked against the
 * real machine. The timer test replaces the tick source in the same way. Both replacements hold
 * for the whole process, so each is taken back with a null pointer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "LegacyLogCapture.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/VolumeMap.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Win32/Volume.h"

using namespace OrbCommon;

namespace {
// Only borrowed: the text must stay alive while a map is built, and each test of the fixture sets
// it first.
const char* g_mountInfo = "";
std::string FixtureMountInfo() { return g_mountInfo; }

class VolumeMapBuild : public ::testing::Test {
 protected:
  void SetUp() override { Platform::SetMountInfoSource(&FixtureMountInfo); }
  void TearDown() override { Platform::SetMountInfoSource(nullptr); }
};

ULONGLONG g_ticks = 0;
ULONGLONG FakeTicks() { return g_ticks; }
}  // namespace

TEST_F(VolumeMapBuild, FirstMountPathOfEveryMountedVolume) {
  // A root volume, one mounted only as a folder (twice), one seen only
  // through a bind of one of its folders (no mount path), and a volume whose
  // mount paths do not fit the first buffer.
  std::string longMount = "/mnt/" + std::string(150, 'a');
  // The third field identifies the volume and the fourth is the folder within it that is mounted.
  // "/sub" in place of "/" marks the bind, so sdc1 is missing from the expected map. For sdb1 and
  // sdd1 the earlier line wins.
  std::string text =
      "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
      "23 22 8:17 / /mnt/data rw - ext4 /dev/sdb1 rw\n"
      "24 22 8:17 / /srv/data rw - ext4 /dev/sdb1 rw\n"
      "25 22 8:33 /sub /elsewhere rw - xfs /dev/sdc1 rw\n"
      "26 22 8:49 / " + longMount + "1 rw - ext4 /dev/sdd1 rw\n"
      "27 22 8:49 / " + longMount + "2 rw - ext4 /dev/sdd1 rw\n";
  g_mountInfo = text.c_str();
  std::unique_ptr<VolumeMap> map(BuildVolumeMap());
  // 7 + 150 + 2 = 159 characters, and sdd1 has two mount paths of that length.
  std::u16string longPath = u"C:\\mnt\\" + std::u16string(150, u'a') + u"1\\";
  VolumeMap expected = {{u"\\Device\\sda2", u"C:\\"},
                        {u"\\Device\\sdb1", u"C:\\mnt\\data\\"},
                        {u"\\Device\\sdd1", CString(longPath)}};
  EXPECT_EQ(*map, expected);
  // The stored path ends in a backslash and the rest of the device path starts with one, yet the
  // result has just one at the join.
  EXPECT_EQ(Details::DevicePathToDosPath(u"\\Device\\sdb1\\x\\y.txt", *map), CString(u"C:\\mnt\\data\\x\\y.txt"));
}

TEST_F(VolumeMapBuild, ImmediateFailureGivesAnEmptyMapAndALine) {
  LegacyLogCapture log({u"RizivizezoVevuzovi"});
  g_mountInfo = "";
  std::unique_ptr<VolumeMap> map(BuildVolumeMap());
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->empty());
  // Error 18 is ERROR_NO_MORE_FILES: with an empty mount table even the first volume is not found.
  EXPECT_EQ(LegacyLogCapture::Take(),
            (std::vector<LegacyLogCapture::Line>{{u"RizivizezoVevuzovi", u"FindFirstVolume failed with error code 18\n"}}));
}

TEST(VolumeMapOfThisProcess, RootDeviceMapsToDriveC) {
  const VolumeMap* map = GetVolumeMap();
  ASSERT_NE(map, nullptr);
  bool root = false;
  for (const auto& [device, path] : *map) {
    EXPECT_TRUE(device.View().starts_with(u"\\Device\\")) << testing::PrintToString(device);
    EXPECT_TRUE(path.View().ends_with(u"\\")) << testing::PrintToString(path);
    if (path == CString(u"C:\\")) {
      root = true;
      EXPECT_EQ(DevicePathToDosPath(device + u"\\etc\\hosts"), CString(u"C:\\etc\\hosts"));
    }
  }
  EXPECT_TRUE(root);
}

TEST(ScopeTimer, EnterAndLeaveLines) {
  LegacyLogCapture log({u"Global", u"Drive"});
  Platform::SetTickSource(&FakeTicks);
  // The start is 4294967291; 15 ticks later the low 32 bits read 10, and the unsigned difference
  // is still 15.
  g_ticks = 0xFFFFFFFFull - 4;  // the 32-bit counter wraps inside the scope
  {
    // An empty category is logged as "Global", and the percent sign must come through as text, not
    // as a format.
    CScopeTimer timer(u"", u"Fill 100% of it");
    g_ticks += 15;
  }
  {
    CScopeTimer timer(u"Drive", u"CbReadFile");
  }
  {
    // This category is not among the names given to the capture, and no line of it is expected.
    CScopeTimer timer(u"Unlisted", u"Hidden");
  }
  Platform::SetTickSource(nullptr);
  using Line = LegacyLogCapture::Line;
  EXPECT_EQ(LegacyLogCapture::Take(),
            (std::vector<Line>{{u"Global", u"Fill 100% of it Enter"},
                               {u"Global", u"Fill 100% of it Leave(15ms)"},
                               {u"Drive", u"CbReadFile Enter"},
                               {u"Drive", u"CbReadFile Leave(0ms)"}}));
}
