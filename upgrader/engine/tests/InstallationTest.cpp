// Whole Refitter runs that end in an installation: the package checked
// (size, newer version, the makers' trusted signer, MD5) before the test
// installer runs, and what its exit code makes of the run.
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <vector>

#include <Poco/Checksum.h>

#include "Platform/Registry/Registry.h"
#include "testsupport/Privileged.h"
#include "upgrader/engine/tests/InstallerFixture.h"

namespace {

using namespace refitter_test;

// The reference case for the refusals below: newer version, accepted signer, unchanged bytes. The
// last record must carry success for both the download and the installation.
TEST_F(InstallationTest, TheGoodPackageInstalls) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  PublishInstaller(TEST_INSTALLER_NEWER, &maker, false, json::object());
  m_extraEnv.push_back("KD_TEST_INSTALLER_EXIT=0");
  RunResult run = Run(Params("i1"));
  ASSERT_FALSE(run.records.empty()) << run.output;
  // The install-finished report 0 is carried as 100 %.
  EXPECT_EQ(run.records.back().install, 100) << run.output;
  EXPECT_EQ(run.records.back().download, 100) << run.output;
  // Failures travel in the same field as negative codes, such as -220004, so no record on the way
  // may be below zero.
  for (const auto& r : run.records) EXPECT_GE(r.install, 0) << run.output;
  EXPECT_TRUE(run.Logged("execute installation result : 0")) << run.output;
  const std::string argv = Read(m_dir.File("argv.txt"));
  // The record holds one argument to a line, so this checks that /m directly follows the program's
  // path.
  EXPECT_NE(argv.find("Inst.exe\n/m\n"), std::string::npos) << argv;
  // After a success the package, its signature, the manifest and the resume state must all be gone
  // from the work folder.
  for (const char* name : {"/I1Inst.exe", "/I1Inst.exe.sig", "/installer_manifest.bin", "/installer.resume.json"})
    EXPECT_FALSE(std::filesystem::exists(WorkFolder("i1") + name)) << name;
}

TEST_F(InstallationTest, AnInstallerThatFailsFailsTheRun) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  // The "signal" case expects 139, which is 128 + 11, the usual shell form for a program ended by
  // signal 11.
  struct Case {
    const char* brand;
    const char* exit;
    const char* line;
  } cases[] = {{"x1", "1", "execute installation result : 1"}, {"x2", "signal", "execute installation result : 139"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    PublishInstaller(TEST_INSTALLER_NEWER, &maker, false, json::object());
    // Keeps the two entries SetUp made and drops the exit setting of the case before, so each run
    // gets one such setting.
    m_extraEnv.resize(2);
    m_extraEnv.push_back(std::string("KD_TEST_INSTALLER_EXIT=") + c.exit);
    RunResult run = Run(Params(c.brand));
    ASSERT_FALSE(run.records.empty()) << run.output;
    // Both endings give the same code; the log line tells them apart. The code differs from the
    // -220004 of a refused package, and here the installer did run.
    EXPECT_EQ(run.records.back().install, -230003) << run.output;
    EXPECT_TRUE(run.Error(c.line)) << run.output;
    EXPECT_TRUE(InstallerRan());
  }
}

TEST_F(InstallationTest, TamperedPackagesNeverRun) {
  // This CA is not entered in the registry. So `foreign` has the right name from the wrong CA,
  // while `stranger` has the wrong name from the right one; neither half is enough.
  tstest::SigningCa other("Somebody Else CA");
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  const tstest::Signer stranger = m_ca.Issue("Stranger Ltd.");
  const tstest::Signer foreign = other.Issue("Tavvo Inc.");
  const tstest::Signer expired = m_ca.Issue("Tavvo Inc.", {.expired = true});
  struct Case {
    const char* brand;
    const char* installer;
    const tstest::Signer* signer;
    bool change;
    json metadata;
  } cases[] = {
      {"t1", TEST_INSTALLER_NEWER, &maker, true, json::object()},
      {"t2", TEST_INSTALLER_NEWER, nullptr, false, json::object()},
      {"t3", TEST_INSTALLER_NEWER, &foreign, false, json::object()},
      {"t4", TEST_INSTALLER_NEWER, &stranger, false, json::object()},
      {"t5", TEST_INSTALLER_NEWER, &expired, false, json::object()},
      {"t6", TEST_INSTALLER_OLDER, &maker, false, json::object()},
      {"t7", TEST_INSTALLER_EQUAL, &maker, false, json::object()},
      // The metadata cannot switch the signer check off or widen it.
      {"t8", TEST_INSTALLER_NEWER, nullptr, false, {{"verification", ""}}},
      {"t9", TEST_INSTALLER_NEWER, nullptr, false, {{"verification", "ALL_PUBLISHER"}}},
      {"t10", TEST_INSTALLER_NEWER, &stranger, false, {{"verification", "ALL_PUBLISHER"}}},
      {"t11", TEST_INSTALLER_NEWER, &maker, false, {{"verification", "Tavvo Cloud Inc."}}},
      // Without a hash a changed package still fails its signature.
      {"t12", TEST_INSTALLER_NEWER, &maker, true, {{"hash", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    // Publishing also deletes the installer's record, so InstallerRan below speaks of this case
    // alone. Each case has its own brand and so its own work folder.
    PublishInstaller(c.installer, c.signer, c.change, c.metadata);
    RunResult run = Run(Params(c.brand));
    ASSERT_FALSE(run.records.empty()) << run.output;
    EXPECT_EQ(run.records.back().install, -220004) << run.output;
    EXPECT_TRUE(run.Error("check setup package fail")) << run.output;
    EXPECT_FALSE(InstallerRan());
  }
}

// An install-only run must accept just the package that the manifest describes. Three planted
// packages are refused first, then a freshly downloaded one is installed from the same folder.
TEST_F(InstallationTest, InstallOnlyRunsOnlyThePackageADownloadOnlyRunLeft) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  // Download only: the package, its manifest and no installer run.
  PublishInstaller(TEST_INSTALLER_NEWER, &maker, false, json::object());
  json install;
  RunResult left;
  // An ASSERT inside a helper leaves only the helper, so the wrapper is needed to end the test
  // too. On success `install` holds the same parameters with the operation changed to
  // install_only.
  ASSERT_NO_FATAL_FAILURE(DownloadOnly("o1", &install, &left));
  EXPECT_EQ(left.output.find("Failed to write installer manifest"), std::string::npos) << left.output;
  EXPECT_FALSE(InstallerRan());
  ASSERT_TRUE(std::filesystem::exists(WorkFolder("o1") + "/installer_manifest.bin"));
  // Kept so that the third case can put a genuine manifest beside a file it was not made for.
  const std::string keptManifest = Read(WorkFolder("o1") + "/installer_manifest.bin");

  struct Case {
    const char* name;
    bool appendByte;  // a signed newer package that is not the downloaded one
    bool signature;
    bool manifest;
  };
  for (const Case c : {Case{"unsigned and unknown", false, false, false}, Case{"signed, no manifest", false, true, false},
                       Case{"signed, another file than the manifest's", true, true, true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(TEST_INSTALLER_NEWER, m_dir.File("planted"),
                               std::filesystem::copy_options::overwrite_existing);
    if (c.appendByte) {
      // The temporary stream closes at the end of the statement, so the extra byte is on disk
      // before the file is copied.
      std::ofstream(m_dir.File("planted"), std::ios::binary | std::ios::app) << '\0';
    }
    // The old signature goes first, and signing comes after the copy, so a signature present in
    // the run belongs to the planted bytes.
    std::filesystem::remove(PackagePath("o1") + ".sig");
    std::filesystem::copy_file(m_dir.File("planted"), PackagePath("o1"), std::filesystem::copy_options::overwrite_existing);
    if (c.signature) tstest::SigningCa::Sign(PackagePath("o1"), maker);
    // Removed each time, as the manifest left by the download would otherwise still be there in
    // the first two cases.
    std::filesystem::remove(WorkFolder("o1") + "/installer_manifest.bin");
    if (c.manifest) testsupport::WriteFile(WorkFolder("o1") + "/installer_manifest.bin", keptManifest);
    RunResult refused = Run(install);
    ASSERT_FALSE(refused.records.empty()) << refused.output;
    EXPECT_EQ(refused.records.back().install, -220004) << refused.output;
    EXPECT_FALSE(InstallerRan());
  }

  // The left package itself runs and its files go.
  PublishInstaller(TEST_INSTALLER_NEWER, &maker, false, json::object());
  ASSERT_NO_FATAL_FAILURE(DownloadOnly("o1", &install, &left));
  RunResult good = Run(install);
  ASSERT_FALSE(good.records.empty()) << good.output;
  EXPECT_EQ(good.records.back().install, 100) << good.output;
  EXPECT_TRUE(InstallerRan());
  EXPECT_FALSE(std::filesystem::exists(PackagePath("o1")));
  EXPECT_FALSE(std::filesystem::exists(WorkFolder("o1") + "/installer_manifest.bin"));
}

TEST_F(InstallationTest, ALeftPackageNoNewerThanWhatIsInstalledByNowNeverRuns) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  PublishInstaller(TEST_INSTALLER_NEWER, &maker, false, json::object());
  json install;
  RunResult left;
  ASSERT_NO_FATAL_FAILURE(DownloadOnly("v1", &install, &left));
  // The product was brought to the package's version in the meantime.
  ASSERT_NO_FATAL_FAILURE(SetInstalledVersion(u"3.0.0.0"));
  RunResult refused = Run(install);
  ASSERT_FALSE(refused.records.empty()) << refused.output;
  EXPECT_EQ(refused.records.back().install, -220004) << refused.output;
  EXPECT_TRUE(refused.Logged("check setupPackage version fail!")) << refused.output;
  EXPECT_FALSE(InstallerRan());
}

}  // namespace

namespace {

struct ZipEntry {
  std::string name;
  std::string content;
  std::uint32_t unixMode = 0100644;  // S_IFREG; 0120777 makes a link whose target is the content
};

// Writes the low 16 bits, low byte first as zip requires; higher bits are dropped. Through Put32,
// 0x04034b50 becomes the bytes 50 4b 03 04, "PK" and 3, 4.
void Put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// A zip of stored entries, their names written as given.
std::string MakeZip(const std::vector<ZipEntry>& entries) {
  // `out` takes the local headers with their data, `directory` the matching central records. The
  // directory can be appended only at the end, when every offset is known.
  std::string out, directory;
  for (const ZipEntry& e : entries) {
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update(e.content.data(), static_cast<unsigned>(e.content.size()));
    const auto size = static_cast<std::uint32_t>(e.content.size());
    // Taken before the header is written, because the directory must point at its first byte.
    // After an entry "good" with content "g" the next offset is 30 + 4 + 1 = 35.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const bool folder = !e.name.empty() && e.name.back() == '/';
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 0);  // stored
    Put32(out, 0);
    Put32(out, crc.checksum());
    // Stored data is not compressed, so the packed and the unpacked size are the same number.
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<std::uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name + e.content;
    Put32(directory, 0x02014b50);
    // The high byte 3 marks a Unix origin, which tells a reader to look for the file mode in the
    // external attributes. The link entry of r8 depends on that.
    Put16(directory, (3u << 8) | 20);  // made on Unix
    Put16(directory, 20);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, 0);
    Put32(directory, crc.checksum());
    Put32(directory, size);
    Put32(directory, size);
    Put16(directory, static_cast<std::uint32_t>(e.name.size()));
    // Each of these calls fills two adjacent 16-bit fields with zero.
    Put32(directory, 0);  // extra and comment lengths
    Put32(directory, 0);  // disk and internal attributes
    // The Unix mode goes into the upper half and the DOS folder bit 0x10 into the lower. A plain
    // file of mode 0100644 gives 0x81A40000.
    Put32(directory, ((folder ? 040755u : e.unixMode) << 16) | (folder ? 0x10u : 0u));
    Put32(directory, offset);
    directory += e.name;
  }
  const auto start = static_cast<std::uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054b50);
  // This disk's number and the number of the disk where the directory starts, both zero for a
  // single file.
  Put32(out, 0);
  // Entries on this disk, then entries in all; both are 16 bits wide, so a longer list would not
  // fit.
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(directory.size()));
  Put32(out, start);
  // No archive comment, so the zip ends here and a tail added by a test lies behind the end
  // record.
  Put16(out, 0);
  return out;
}

// Publishes a zip in place of an installer and runs it as an update of the upgrader itself.
// Success is judged by the files in the unpack folder, since no installer is started.
class SelfUpdateTest : public InstallationTest {
 protected:
  // Publishes `zip` as the new upgrader, signed by `signer` unless it is null.
  void PublishZip(const std::string& zip, const tstest::Signer* signer) {
    // Clears what an earlier case published, above all its signature, which would otherwise remain
    // beside an unsigned zip.
    m_server.Control("POST", "/control/update/reset");
    const std::string copy = m_dir.File("package.bin");
    testsupport::WriteFile(copy, zip);
    Publish(zip, {{"fragmentSize", 65536}, {"metadata", {{"version", "3.0.0.0"}}}});
    if (signer) {
      m_server.Control("POST", "/control/update/publish",
                       {{"channel", "d"}, {"name", "sig.json"},
                        {"package", {{"name", "p.bin.sig"},
                                     {"contentBase64", Base64(Read(tstest::SigningCa::Sign(copy, *signer)))}}}});
    }
  }
  RunResult RunUpdater(const std::string& brand) {
    json params = Params(brand);
    // This flag is the one difference from the parameters of an ordinary run.
    params["isUpdater"] = true;
    return Run(params);
  }
  std::string Unpacked(const std::string& brand) const { return WorkFolder(brand) + "/NewUpdaterFiles"; }
};

TEST_F(SelfUpdateTest, TheSignedZipIsUnpackedWithItsFoldersIntoAnEmptiedFolder) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  // Covers a folder with its own entry, nested folders that no entry announces, and a leading "./"
  // that must vanish from the path.
  PublishZip(MakeZip({{"Refitter", "new program"}, {"lib/", ""}, {"lib/deep/more/data.bin", "nested"},
                      {"./lib/dot.txt", "dot"}}),
             &maker);
  std::filesystem::create_directories(Unpacked("s1") + "/old");
  testsupport::WriteFile(Unpacked("s1") + "/old/stale.txt", "from an earlier run");
  RunResult run = RunUpdater("s1");
  ASSERT_FALSE(run.records.empty()) << run.output;
  EXPECT_EQ(run.records.back().install, 100) << run.output;
  EXPECT_EQ(Read(Unpacked("s1") + "/Refitter"), "new program");
  EXPECT_EQ(Read(Unpacked("s1") + "/lib/deep/more/data.bin"), "nested");
  EXPECT_EQ(Read(Unpacked("s1") + "/lib/dot.txt"), "dot");
  EXPECT_FALSE(std::filesystem::exists(Unpacked("s1") + "/old")) << "the folder is emptied first";
}

// Every refusal must come before the first write. The signed cases therefore begin with a valid
// entry, "good", which must not appear on disk either.
TEST_F(SelfUpdateTest, ARefusedZipWritesNothing) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  const std::string outside = m_dir.File("outside");
  std::filesystem::create_directories(outside);
  // In r7 the length 3 keeps the NUL inside the name, and the expected message shows just the part
  // before it. In r11 each big entry has 614400 bytes, under the limit alone, but together they
  // reach 1228800 and exceed 1048576.
  struct Case {
    const char* brand;
    std::vector<ZipEntry> entries;
    bool sign;
    std::string error;
    std::string tail = {};  // bytes after the zip
  } cases[] = {
      {"r1", {{"Refitter", "unsigned"}}, false, "the package's signature is not accepted"},
      {"r2", {{"good", "g"}, {"../x", "up"}}, true, "entry name refused: ../x"},
      {"r3", {{"good", "g"}, {outside + "/abs", "abs"}}, true, "entry name refused: " + outside + "/abs"},
      {"r4", {{"good", "g"}, {"a/../../x", "up"}}, true, "entry name refused: a/../../x"},
      {"r5", {{"good", "g"}, {"a\\..\\..\\x", "up"}}, true, "entry name refused: a\\..\\..\\x"},
      {"r6", {{"good", "g"}, {"C:/x", "drive"}}, true, "entry name refused: C:/x"},
      {"r7", {{"good", "g"}, {std::string("a\0b", 3), "nul"}}, true, "entry name refused: a"},
      {"r8", {{"good", "g"}, {"link", outside, 0120777}}, true, "link entry refused: link"},
      {"r9", {{"good", "g"}, {"~/x", "home"}}, true, "entry name refused: ~/x"},
      {"r10", {{"good", "g"}, {"ab:/x", "scheme"}}, true, "entry name refused: ab:/x"},
      // Above the limit (set to 1 MiB below) in the sizes the directory declares.
      {"r11", {{"good", "g"}, {"big1", std::string(600 << 10, '\0')}, {"big2", std::string(600 << 10, '\0')}}, true,
       "the package unpacks to more than 1048576 bytes"},
      // A zip64 end record after the directory declaring far more than follows.
      {"r12", {{"good", "g"}}, true, "a zip64 end record is larger than the package",
       std::string("PK\x06\x06\0\0\0\0\x02\0\x02\xf3", 12) + std::string(44, '\0')},
  };
  // The four bytes are the number 1 with the low byte first, so the limit is 1 MiB for all cases.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Tavvo Cloud\\Upgrader", u"MaxUnpackedMB",
                            REG_DWORD, std::array<BYTE, 4>{1, 0, 0, 0}.data(), 4),
            ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    // The tail is added before signing, so the signature covers it and the refusal has to come
    // from the zip's own checks.
    PublishZip(MakeZip(c.entries) + c.tail, c.sign ? &maker : nullptr);
    std::filesystem::create_directories(Unpacked(c.brand));
    // A file from before the run; finding it afterwards shows that the folder was not emptied for
    // a refused package.
    testsupport::WriteFile(Unpacked(c.brand) + "/kept.txt", "earlier");
    RunResult run = RunUpdater(c.brand);
    ASSERT_FALSE(run.records.empty()) << run.output;
    EXPECT_EQ(run.records.back().install, -240004) << run.output;
    bool logged = false;
    // The text must start the line, but more may follow it, so an expected error can be just the
    // opening of the message.
    for (const auto& line : run.logs)
      logged |= line.level == 3 && line.utf8.rfind("unzip updater pack fail : " + c.error, 0) == 0;
    EXPECT_TRUE(logged) << run.output;
    // The unpack folder is left as it was and nothing lands outside it.
    EXPECT_EQ(Read(Unpacked(c.brand) + "/kept.txt"), "earlier");
    EXPECT_FALSE(std::filesystem::exists(Unpacked(c.brand) + "/good"));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // "../x" and "a/../../x" would both land here, one level above the unpack folder.
    EXPECT_FALSE(std::filesystem::exists(WorkFolder(c.brand) + "/x"));
  }
}

}  // namespace
