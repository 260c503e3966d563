// The sealed manifest a download-only run leaves beside the package: its
// frame, its seven entries, its seal and whether a package still matches it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "Platform/Crypt/DataProtection.h"
#include "Platform/Win32/FormatMessage.h"
#include "testsupport/ScopedEnv.h"
#include "upgrader/engine/InstallerManifest.h"
#include "upgrader/engine/tests/EngineFixture.h"

namespace {

// Goes through unsigned char because plain char may be signed: a byte 0xF0 would otherwise widen
// to 0xFFFFFFF0 and spoil the higher bytes. All four bytes from `at` on must exist.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Gives each test a five-byte package and the path where its manifest is expected, in the same
// folder. Unseal opens a manifest on its own, so the tests can look inside without relying on
// InstallerMatchesManifest.
class InstallerManifestTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    m_package = (m_root / "tmp" / "Setup.exe").string();
    m_manifest = (m_root / "tmp" / "installer_manifest.bin").string();
    testsupport::WriteFile(m_package, "hello");
  }

  // The text sealed in the manifest file; empty when it does not open.
  static std::string Unseal(const std::string& manifest) {
    // Skips the 16-byte frame; substr throws if the file is shorter than that.
    std::string block = manifest.substr(16);
    // A copy, since DATA_BLOB takes a pointer to bytes that may be written.
    std::string entropy = UpgradeConfig::Instance().manifestEntropy;
    DATA_BLOB e{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(entropy.data())};
    DATA_BLOB in{static_cast<DWORD>(block.size()), reinterpret_cast<BYTE*>(block.data())};
    DATA_BLOB out{};
    LPWSTR description = nullptr;
    if (!CryptUnprotectData(&in, &description, &e, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
    EXPECT_EQ(std::u16string(description), u"installer_manifest_v2");
    LocalFree(description);
    // Copied out before the buffer is freed. Both the description and the data are allocated by
    // the call and belong to the caller, who returns them with LocalFree.
    std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return text;
  }

 public:
  // Public because the case functions reach these paths through a reference to the fixture, from
  // outside the class.
  std::string m_package;
  std::string m_manifest;
};

TEST_F(InstallerManifestTest, Crc32IsZlibs) {
  // The published check value of this CRC-32 for these nine digits.
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
}

TEST_F(InstallerManifestTest, AFiveByteFileGivesTheFramedSealedSevenEntries) {
  ASSERT_TRUE(WriteInstallerManifest(Windows(m_package)));
  const std::string file = testsupport::ReadFile(m_manifest);
  ASSERT_GT(file.size(), 16u);
  EXPECT_EQ(file.substr(0, 4), "HUM2");
  EXPECT_EQ(Le32(file, 4), 2u);
  // The frame is four 32-bit fields: mark, version, length of the sealed block and its CRC. The
  // length leaves out the frame, so a file of 216 bytes must state 200.
  EXPECT_EQ(Le32(file, 8), file.size() - 16);
  EXPECT_EQ(Le32(file, 12), Crc32(file.data() + 16, file.size() - 16));
  struct stat st{};
  ASSERT_EQ(::stat(m_manifest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = Unseal(file);
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=', so an empty value, as installerVersion has here, is still a valid
    // entry.
    const std::size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  ASSERT_EQ(entries.size(), 7u) << text;
  const std::vector<std::string> keys = {"schemaVersion", "fileName",  "fileSize", "mtime",
                                         "installerVersion", "sha256", "nonce"};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(entries[i].first, keys[i]);
  EXPECT_EQ(entries[0].second, "2");
  EXPECT_EQ(entries[1].second, "Setup.exe");
  EXPECT_EQ(entries[2].second, "5");
  // 100-ns intervals since 1601 of the file's modification time.
  struct stat pst{};
  ASSERT_EQ(::stat(m_package.c_str(), &pst), 0);
  // 11644473600 seconds lie between 1601 and 1970, and a second has 10000000 intervals. A time of
  // 1 s and 500 ns gives 116444736010000005.
  const std::uint64_t expected = (static_cast<std::uint64_t>(pst.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                                 static_cast<std::uint64_t>(pst.st_mtim.tv_nsec) / 100;
  EXPECT_EQ(entries[3].second, std::to_string(expected));
  EXPECT_EQ(entries[4].second, "");
  EXPECT_EQ(entries[5].second, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // The nonce is 16 bytes written as lowercase hex, hence 32 digits.
  EXPECT_EQ(entries[6].second.size(), 32u);
  EXPECT_EQ(entries[6].second.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(InstallerManifestTest, TwoManifestsOfOneFileDiffer) {
  ASSERT_TRUE(WriteInstallerManifest(Windows(m_package)));
  const std::string first = testsupport::ReadFile(m_manifest);
  ASSERT_TRUE(WriteInstallerManifest(Windows(m_package)));
  const std::string second = testsupport::ReadFile(m_manifest);
  EXPECT_NE(first.substr(16), second.substr(16));
  // The opened texts must differ as well, so the difference cannot come from the sealing alone;
  // the nonce is new for each manifest.
  EXPECT_NE(Unseal(first), Unseal(second));
}

TEST_F(InstallerManifestTest, OnlyTheDescribedFileOfThisUserMatches) {
  struct Case {
    const char* name;
    std::function<void(InstallerManifestTest&)> change;
  };
  // "hellO" keeps the length, so the size cannot give it away, while "hello!" changes it. The last
  // two cases leave the package alone and spoil the manifest or what is needed to open it.
  const std::vector<Case> cases = {
      {"untouched", [](InstallerManifestTest&) {}},
      {"a byte changed", [](InstallerManifestTest& t) { testsupport::WriteFile(t.m_package, "hellO"); }},
      {"a byte added", [](InstallerManifestTest& t) { testsupport::WriteFile(t.m_package, "hello!"); }},
      {"no manifest", [](InstallerManifestTest& t) { std::filesystem::remove(t.m_manifest); }},
      {"a changed seal",
       [](InstallerManifestTest& t) {
         std::string bytes = testsupport::ReadFile(t.m_manifest);
         bytes[bytes.size() - 1] ^= 1;
         testsupport::WriteFile(t.m_manifest, bytes);
       }},
      {"another entropy",
       [](InstallerManifestTest&) { UpgradeConfig::Instance().manifestEntropy = "another-entropy-of-31-characters"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Package, entropy and manifest are all restored first, because every case but the first
    // changes one of them.
    testsupport::WriteFile(m_package, "hello");
    UpgradeConfig::Instance().manifestEntropy = UpgradeConfig::kDefaultManifestEntropy;
    ASSERT_TRUE(WriteInstallerManifest(Windows(m_package)));
    c.change(*this);
    EXPECT_EQ(InstallerMatchesManifest(Windows(m_package)), std::string(c.name) == "untouched");
  }
  // Another user's key does not open this user's manifest.
  UpgradeConfig::Instance().manifestEntropy = UpgradeConfig::kDefaultManifestEntropy;
  testsupport::WriteFile(m_package, "hello");
  ASSERT_TRUE(WriteInstallerManifest(Windows(m_package)));
  ASSERT_TRUE(InstallerMatchesManifest(Windows(m_package)));
  std::filesystem::create_directory(m_root / "other");
  // Set after the manifest was written and matched, so the same files are now read with another
  // user's key folder.
  testsupport::ScopedEnv other("XDG_CONFIG_HOME", (m_root / "other").c_str());
  EXPECT_FALSE(InstallerMatchesManifest(Windows(m_package)));
  EXPECT_EQ(Unseal(testsupport::ReadFile(m_manifest)), "");
}

// The failure has to be reported by the return value and in the log, with no partial manifest left
// behind.
TEST_F(InstallerManifestTest, AMissingInstallerWritesNoManifest) {
  std::filesystem::remove(m_package);
  EXPECT_FALSE(WriteInstallerManifest(Windows(m_package)));
  EXPECT_TRUE(WaitForLog("WriteInstallerManifest fail, cannot stat installer, err="));
  EXPECT_FALSE(std::filesystem::exists(m_manifest));
}

}  // namespace
