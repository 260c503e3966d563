/*
 * Tests how a device ID is made from a disk's model and serial number, stored encrypted in an ini
 * file and reused. A fake disk source supplies the texts and counts the questions, so a test can
 * tell whether an ID came from the file, the cache or the disk. The key comes from the file's
 * creation time, so helpers that prepare a stored value must keep the same file in place. The last
 * tests cover the key text, the disk source that reads a sysfs tree, and the host name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "security/Aes.h"
#include "security/Digest.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string U8(const CString& text) {
  return Platform::Utf16ToUtf8(std::u16string_view(text.GetString(), static_cast<std::size_t>(text.GetLength())));
}

// The ID is hashed over UTF-16LE bytes, not UTF-8: "ABC:123" has 7 characters and goes in as 14
// bytes.
CString Md5OfText(const char16_t* text) {
  const std::string bytes = Platform::Utf16ToUtf16LeBytes(text);
  return CString(OrbCommon::Md5HexOfBuffer(bytes.data(), static_cast<int>(bytes.size())));
}

// A disk table of the test's own, counting the questions.
class FakeDisks final : public OrbCommon::IDiskDriveSource {
 public:
  UINT32 GetPhysicalDriveNumber(CString) override {
    ++numberQueries;
    return number;
  }
  DISK_DRIVE_INFO GetDiskDriveInfo(UINT32 index) override {
    ++infoQueries;
    DISK_DRIVE_INFO info;
    // 0xFFFFFFFF stands for "no drive". The second condition is needed because an index of that
    // value would equal number and hand out the model and serial of a disk that is not there.
    if (index != number || number == 0xFFFFFFFFu) return info;
    info.Index = static_cast<INT32>(index);
    info.Model = model;
    info.SerialNumber = serial;
    return info;
  }

  UINT32 number = 1;
  CString model = u"ABC";
  CString serial = u"123";
  int numberQueries = 0;
  int infoQueries = 0;
};

class DeviceIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("devid");
    ASSERT_FALSE(m_tempDir->Path().empty());
    folder_ = m_tempDir->Path();
    // The source is handed over as a plain pointer to a member, so TearDown must withdraw it
    // before the fixture is destroyed. The fixture is new for each test, so the counters start at
    // 0.
    OrbCommon::SetDiskDriveSource(&disks_);
  }
  void TearDown() override {
    OrbCommon::SetDiskDriveSource(nullptr);
  }

  // The identity file inside a folder that does not exist yet.
  CString FilePath() const {
    return CString(Platform::FromNativePath((folder_ / "OrbCommon").string()).c_str()) + u"\\PCUniqueID.ini";
  }
  fs::path NativeFile() const { return folder_ / "OrbCommon" / "PCUniqueID.ini"; }

  // Creates the empty identity file as the first call would and answers its
  // creation time, the source of the key.
  std::uint64_t CreateEmptyFile() {
    // Left and ReverseFind cut off the file name to get the folder, which must exist before the
    // file can be written.
    EXPECT_TRUE(OrbCommon::CreateDirectories(FilePath().Left(FilePath().ReverseFind(u'\\'))));
    EXPECT_TRUE(OrbCommon::WriteTextFile(FilePath(), CString()));
    return GetFileTimeByKind(FilePath(), 0);
  }

  // Takes the same two steps as the stored format: the creation time becomes a key text, and the
  // key block is made from that text.
  static AesKeyBlock KeyOf(std::uint64_t creationTime) {
    AesKeyBlock key{};
    OrbCommon::MakeAesKey(key, OrbCommon::Details::MakeIdentityKeyText(creationTime));
    return key;
  }

  // The stored value, decrypted with the key of the given creation time.
  CString StoredPlainText(std::uint64_t creationTime) const {
    return OrbCommon::AesDecryptFromBase64ToText(KeyOf(creationTime),
                                                 OrbCommon::ReadIniString(FilePath(), u"General", u"Value", u""));
  }

  // Stores a value under the file's current key, writing the file in place so
  // that its creation time stays.
  void StorePlainTextInPlace(const CString& plain) {
    // The key is read from the file as it stands, so the file must already exist. Truncating it
    // keeps its creation time; a new file would have another time, and this value could no longer
    // be decrypted.
    const CString value = OrbCommon::AesEncryptToBase64(KeyOf(GetFileTimeByKind(FilePath(), 0)), plain);
    const CString text = CString(u"[General]\r\nValue=") + value + u"\r\n";
    std::ofstream out(NativeFile(), std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out << std::string("\xFF\xFE", 2)
        << Platform::Utf16ToUtf16LeBytes(std::u16string_view(text.GetString(), static_cast<std::size_t>(text.GetLength())));
  }

  std::string FileText() const {
    std::ifstream in(NativeFile(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    // UTF-16LE after its byte-order mark.
    if (raw.compare(0, 2, "\xFF\xFE") != 0) return "no UTF-16LE mark: " + raw;
    return Platform::Utf16ToUtf8(Platform::Utf16LeBytesToUtf16(raw.data() + 2, raw.size() - 2));
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path folder_;
  FakeDisks disks_;
};

TEST_F(DeviceIdentityTest, FirstCallCreatesTheFolderAndTheFile) {
  EXPECT_EQ(U8(OrbCommon::Details::ComputePCUniqueID(false, FilePath())), "11b9448d5a2b44b65ecab43da9e4def4");
  EXPECT_EQ(disks_.infoQueries, 1);
  ASSERT_TRUE(fs::exists(NativeFile()));
  // Allows one section with one Base64 value and CRLF line ends, and nothing before or after them.
  EXPECT_TRUE(std::regex_match(FileText(), std::regex("\\[General\\]\r\nValue=[A-Za-z0-9+/]+=*\r\n")))
      << FileText();
}

TEST_F(DeviceIdentityTest, StoredValueIsTheTaggedTextUnderTheCreationTimeKey) {
  // Made beforehand so that the creation time is known. The value is later decrypted with this
  // earlier time, which works only if the call kept the file's creation time or at least its key.
  const std::uint64_t created = CreateEmptyFile();
  // MD5 of the UTF-16LE bytes of "ABC:123".
  EXPECT_EQ(U8(OrbCommon::Details::ComputePCUniqueID(false, FilePath())), "11b9448d5a2b44b65ecab43da9e4def4");
  const std::string tagged =
      "<DiskDrive>\r\n\t<Model>ABC</Model>\r\n\t<SerialNumber>123</SerialNumber>\r\n</DiskDrive>";
  EXPECT_EQ(U8(StoredPlainText(created)), tagged);
  // Another file's key does not read it.
  EXPECT_NE(U8(StoredPlainText(created + 1)), tagged);
}

TEST_F(DeviceIdentityTest, StoredValueIsUsedWithoutAskingTheDisk) {
  CreateEmptyFile();
  StorePlainTextInPlace(u"<DiskDrive>\r\n\t<Model>ABC</Model>\r\n\t<SerialNumber>123</SerialNumber>\r\n</DiskDrive>");
  const std::string before = FileText();
  // Were the disk asked now, the ID would be the hash of "Other:123", so the unchanged ID and the
  // zero counters both show that the stored value was used.
  disks_.model = u"Other";
  disks_.infoQueries = 0;
  EXPECT_EQ(U8(OrbCommon::Details::ComputePCUniqueID(false, FilePath())), "11b9448d5a2b44b65ecab43da9e4def4");
  EXPECT_EQ(disks_.infoQueries, 0);
  EXPECT_EQ(disks_.numberQueries, 0);
  EXPECT_EQ(FileText(), before);
}

TEST_F(DeviceIdentityTest, IncompleteOrForeignValuesAreReplaced) {
  struct Case {
    const char* name;
    CString plain;
  } cases[] = {
      {"empty serial", u"<DiskDrive>\r\n\t<Model>Old</Model>\r\n\t<SerialNumber></SerialNumber>\r\n</DiskDrive>"},
      {"no tags", u"garbage"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_ / "OrbCommon");
    const std::uint64_t created = CreateEmptyFile();
    StorePlainTextInPlace(c.plain);
    // If the time had moved, the value would fail to decrypt and the case would no longer test
    // what its name says.
    ASSERT_EQ(GetFileTimeByKind(FilePath(), 0), created);
    disks_.infoQueries = 0;
    // Differs from the serial behind the usual ID, so the result shows that the disk's current
    // answer was hashed and also written back to the file. It is set back for the check after the
    // loop.
    disks_.serial = u"456";
    EXPECT_EQ(OrbCommon::Details::ComputePCUniqueID(false, FilePath()), Md5OfText(u"ABC:456")) << c.name;
    EXPECT_EQ(disks_.infoQueries, 1) << c.name;
    EXPECT_NE(U8(StoredPlainText(created)).find("<SerialNumber>456</SerialNumber>"), std::string::npos) << c.name;
    disks_.serial = u"123";
  }
  // A value that does not decrypt under this file's key (edited, or copied
  // from another file).
  ASSERT_TRUE(OrbCommon::WriteIniString(FilePath(), u"General", u"Value", u"AAAAAAAAAAAAAAAAAAAAAA=="));
  disks_.infoQueries = 0;
  EXPECT_EQ(U8(OrbCommon::Details::ComputePCUniqueID(false, FilePath())), "11b9448d5a2b44b65ecab43da9e4def4");
  EXPECT_EQ(disks_.infoQueries, 1);
}

// An empty model or serial is replaced by a fixed text before hashing, but a missing disk leaves
// both empty and hashes just ":". The "M" and "S" of that case must not show up in the result.
TEST_F(DeviceIdentityTest, DiskAnswers) {
  struct Case {
    const char* name;
    UINT32 number;
    CString model, serial;
    CString expected;
  } cases[] = {
      {"no model", 1, u"", u"S1", Md5OfText(u"No Model:S1")},
      {"no serial", 1, u"M1", u"", Md5OfText(u"M1:No SerialNumber")},
      {"no disk", 0xFFFFFFFFu, u"M", u"S", Md5OfText(u":")},
  };
  for (const auto& c : cases) {
    // Without this, the value stored by one case would answer the next and the disk would not be
    // asked.
    fs::remove_all(folder_ / "OrbCommon");
    disks_.number = c.number;
    disks_.model = c.model;
    disks_.serial = c.serial;
    EXPECT_EQ(OrbCommon::Details::ComputePCUniqueID(false, FilePath()), c.expected) << c.name;
  }
  // Ties Md5OfText to a fixed digest, since the expected values above come from that helper.
  EXPECT_EQ(U8(Md5OfText(u":")), "3eacad0b385675fba3bb62c217b39c77");
}

TEST_F(DeviceIdentityTest, SkipHardwareStoresEmptyValues) {
  const std::uint64_t created = CreateEmptyFile();
  // Same ID as for a missing disk, as both hash ":". The empty serial it stores counts as
  // incomplete, so the call without the flag below replaces it.
  EXPECT_EQ(U8(OrbCommon::Details::ComputePCUniqueID(true, FilePath())), "3eacad0b385675fba3bb62c217b39c77");
  EXPECT_EQ(disks_.infoQueries, 0);
  EXPECT_EQ(U8(StoredPlainText(created)),
            "<DiskDrive>\r\n\t<Model></Model>\r\n\t<SerialNumber></SerialNumber>\r\n</DiskDrive>");
  // The next caller without the flag asks again.
  EXPECT_EQ(U8(OrbCommon::Details::ComputePCUniqueID(false, FilePath())), "11b9448d5a2b44b65ecab43da9e4def4");
  EXPECT_EQ(disks_.infoQueries, 1);
}

// The only test of the process-wide cache: the first call of the program.
TEST_F(DeviceIdentityTest, ProcessCacheUnderTheLocalApplicationDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied at once, because changing the variable may invalidate the text getenv points to.
  // Afterwards old serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", (folder_ / "data").string().c_str(), 1);
  // Must follow the change of the variable, or a folder remembered earlier would still be used.
  // The same order is kept when the old value is put back.
  OrbCommon::Details::ResetSpecialFolderCaches();
  const fs::path file = folder_ / "data" / "OrbCommon" / "PCUniqueID.ini";
  EXPECT_EQ(U8(OrbCommon::GetPCUniqueID(false)), "11b9448d5a2b44b65ecab43da9e4def4");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(disks_.infoQueries, 1);
  // Later calls neither read the file nor ask the disk.
  fs::remove_all(folder_ / "data");
  disks_.model = u"Other";
  EXPECT_EQ(U8(OrbCommon::GetPCUniqueID(false)), "11b9448d5a2b44b65ecab43da9e4def4");
  // Once an ID is cached, the flag no longer matters: asking to skip the hardware still gives the
  // disk's ID, not the hash of ":".
  EXPECT_EQ(U8(OrbCommon::GetPCUniqueID(true)), "11b9448d5a2b44b65ecab43da9e4def4");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(disks_.infoQueries, 1);
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  OrbCommon::Details::ResetSpecialFolderCaches();
}

TEST(IdentityKey, CreationTimeBytesFromTheLowEnd) {
  // The lowest byte, EF, comes first and the highest, 01, last, each as two uppercase digits. Zero
  // still gives all 16 digits, so the key text keeps its length.
  EXPECT_EQ(std::string(OrbCommon::Details::MakeIdentityKeyText(0x0123456789ABCDEFull).GetString()), "EFCDAB8967452301");
  EXPECT_EQ(std::string(OrbCommon::Details::MakeIdentityKeyText(0).GetString()), "0000000000000000");
}

TEST(SysfsSource, TrimsTheTexts) {
  const testsupport::TempDir folder("devid-sysfs");
  ASSERT_FALSE(folder.Path().empty());
  const fs::path root = folder.Path();
  fs::create_directories(root / "block/sda/device");
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // source reads it. Outer blanks, tabs and line ends are to be removed, the inner blank kept.
  std::ofstream(root / "block/sda/device/model") << " \tDisk Model  \r\n";
  std::ofstream(root / "block/sda/device/serial") << "  SER 1 \n";
  std::ofstream(root / "block/sda/size") << "8\n";
  auto source = OrbCommon::Details::MakeSysfsDiskDriveSource(root.string());
  const DISK_DRIVE_INFO disk = source->GetDiskDriveInfo(0);
  EXPECT_EQ(disk.Index, 0);
  EXPECT_EQ(U8(disk.Model), "Disk Model");
  EXPECT_EQ(U8(disk.SerialNumber), "SER 1");
  EXPECT_EQ(U8(disk.DeviceID), "\\\\.\\PHYSICALDRIVE0");
  // Sysfs gives sizes in sectors of 512 bytes: 8 * 512 = 4096.
  EXPECT_EQ(disk.Size, 4096);
  // The tree holds just sda, so index 1 finds nothing and is answered with -1.
  EXPECT_EQ(source->GetDiskDriveInfo(1).Index, -1);
  EXPECT_EQ(source->GetPhysicalDriveNumber(u"\\\\server\\share"), 0xFFFFFFFFu);
}

TEST(HostName, CachedAndNotEmpty) {
  const CStringA first = OrbCommon::GetHostName();
  EXPECT_FALSE(first.IsEmpty());
  EXPECT_EQ(std::string(OrbCommon::GetHostName().GetString()), std::string(first.GetString()));
}

}  // namespace
