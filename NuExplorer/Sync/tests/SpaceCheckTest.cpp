// The free-space check of the engine's transfers on a volume that reports a
// set free size, and a disk that fills up while a download is written.
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "testsupport/LimitedVolume.h"
#include "testsupport/Privileged.h"

namespace {

using OrbFileSystem::WinPath;
constexpr std::uint64_t kGiB = 1073741824;

// The pair's local folder on the limited volume.
class SpaceCheckTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!volume.ok()) KD_SKIP_UNPRIVILEGED("the limited volume needs FUSE: " + volume.why());
    // Writes and removes an empty file first, so that a volume which mounts but takes no files
    // fails here and not as a puzzling transfer error later.
    ASSERT_TRUE(testsupport::WriteFile(volume.Path() + "/.probe", "")) << "the volume takes files";
    ::unlink((volume.Path() + "/.probe").c_str());
    ASSERT_EQ(::mkdir((volume.Path() + "/A").c_str(), 0755), 0);
    base = WinPath(Platform::FromNativePath(volume.Path() + "/A"));
    // Replaces the fixture's first folder with one rooted on the limited volume. The fail list is
    // searched by this folder too, so it has to be in place before a transfer runs.
    folder1 = std::make_unique<LocalSyncFolderManager>(base, ExplorerLanguage::English);
  }
  WinPath OnVolume(const char16_t* name) const { return base / WinPath(name); }
  std::string NativeOnVolume(const std::string& name) const { return volume.Path() + "/A/" + name; }
  std::vector<std::string> Notices() {
    std::lock_guard lock(host.mutex);
    return host.notices;
  }

  // Exactly 1 GiB is free at the start, which the upload test relies on for its passing edge; the
  // other tests set what they need.
  testsupport::LimitedVolume volume{kGiB, kGiB};
  WinPath base;
};

TEST_F(SpaceCheckTest, AnUploadNeedsOneGibibyteFree) {
  ASSERT_TRUE(testsupport::WriteFile(NativeOnVolume("a.txt"), "content"));
  const LocalFileAttribute attribute(OnVolume(u"a.txt"));
  EXPECT_TRUE(manager->Upload(OnVolume(u"a.txt"), Server(u"a.txt"), *folder1, *folder2, *processor, attribute))
      << "exactly 1073741824 bytes pass";
  EXPECT_EQ(server->items[Server(u"a.txt")].content, "content");

  // One byte below the minimum is enough to refuse, even though the file has only 7 bytes: the
  // upload check compares the free space with a fixed minimum, not with the file's size.
  volume.SetFreeBytes(kGiB - 1);
  LogCapture log;
  EXPECT_FALSE(manager->Upload(OnVolume(u"a.txt"), Server(u"a.txt"), *folder1, *folder2, *processor, attribute));
  // A refusal must show in four places: the fail list, the item's state, one notice to the host
  // and the log line with both numbers.
  const auto item = manager->FailList().Find(account, *folder1, OnVolume(u"a.txt"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->failReason, SyncResult::LocalSpaceLimit);
  EXPECT_EQ(states.get()->Last(OnVolume(u"a.txt")), "FailedUpload");
  EXPECT_EQ(Notices(), (std::vector<std::string>{"notEnoughDiskCapacity"}));
  EXPECT_TRUE(log.Has(3, u"Sync",
                      u"The storage space of the drive (C:\\, 1073741823) to which the local sync folder belongs is "
                      u"less than the minimum required sync capacity (1073741824)."));
}

TEST_F(SpaceCheckTest, ADownloadNeedsRoomForTheFileAsListed) {
  // Leaves 1073741924 bytes free. The check goes by the size in the attribute, not by the 10 bytes
  // the server really sends, so a listed 1073741924 fits and 1073741925 does not.
  volume.SetFreeBytes(kGiB + 100);
  server->AddFile(Server(u"big.bin"), "small body");
  // The server lists the file at exactly the free bytes: it fits.
  const ServerFileAttribute fits(Server(u"big.bin"), false, kGiB + 100, {}, {}, false, false, false);
  EXPECT_TRUE(manager->Download(OnVolume(u"big.bin"), Server(u"big.bin"), *folder1, *folder2, *processor, fits));
  EXPECT_EQ(testsupport::ReadFile(NativeOnVolume("big.bin")), "small body");

  const ServerFileAttribute tooBig(Server(u"big.bin"), false, kGiB + 101, {}, {}, false, false, false);
  // Uses a local name of its own, so the fail entry found below cannot come from the download that
  // succeeded.
  EXPECT_FALSE(manager->Download(OnVolume(u"big2.bin"), Server(u"big.bin"), *folder1, *folder2, *processor, tooBig));
  const auto item = manager->FailList().Find(account, *folder1, OnVolume(u"big2.bin"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->failReason, SyncResult::LocalSpaceLimit);
  EXPECT_TRUE(Notices().empty()) << "no notice for a file that does not fit";
}

TEST_F(SpaceCheckTest, AFullDiskDuringTheDownloadKeepsTheOldFileAndNoTemporary) {
  ASSERT_TRUE(testsupport::WriteFile(NativeOnVolume("a.txt"), "old"));
  server->AddFile(Server(u"a.txt"), std::string(4096, 'N'));
  // Set after the old file is written, so that its bytes do not count. The 4096-byte body passes
  // the check beforehand and then breaks off after 100 bytes.
  volume.SetWriteBudget(100);
  const ServerFileAttribute remote(Server(u"a.txt"), server);
  EXPECT_FALSE(manager->Download(OnVolume(u"a.txt"), Server(u"a.txt"), *folder1, *folder2, *processor, remote));
  EXPECT_EQ(testsupport::ReadFile(NativeOnVolume("a.txt")), "old");
  std::vector<std::string> names;
  // Lists the real folder, so a leftover temporary shows up under whatever name it was given.
  for (const auto& entry : std::filesystem::directory_iterator(volume.Path() + "/A"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt"}));
  const auto item = manager->FailList().Find(account, *folder1, OnVolume(u"a.txt"));
  ASSERT_TRUE(item);
  // The space ran out during the write, so the reason is DownloadFail and not LocalSpaceLimit; the
  // cause is in the code, 112, which is ERROR_DISK_FULL in Win32.
  EXPECT_EQ(item->failReason, SyncResult::DownloadFail);
  EXPECT_EQ(item->errorCode, 112);
}

}  // namespace
