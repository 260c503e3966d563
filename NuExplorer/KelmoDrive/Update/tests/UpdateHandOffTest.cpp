// The hand-off's copy into the Update folder, checked against a makers' CA
// made by the test, and the launcher's start seen by an argument probe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/KelmoDrive/Update/UpdateHandOff.h"
#include "NuExplorer/KelmoDrive/Update/tests/MainWindowQueue.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Win32/PathMap.h"
#include "testserver/harness/SigningCa.h"
#include "testsupport/ArgumentProbe.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// SetUp stores the path of the test CA's certificate under this machine key, as the value
// MakersCA.
constexpr char16_t kPolicyKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing";
// The signer names that a copy accepts. The name must equal the one m_maker is issued for; a
// certificate of the same CA with another name is refused.
const std::vector<std::u16string> kSigners = {u"Tavvo Inc."};

void Write(const std::string& path, const std::string& bytes, mode_t mode) {
  // The stream is a temporary that closes at the end of the statement, so the bytes are written
  // before the mode is set. The chmod makes the mode exact whatever the process's umask is.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a machine registry naming its own CA, a program folder with the signed updater
// set, and a data folder in which Update does not exist yet. Tests spoil one part of this and look
// at what the copy leaves behind.
class UpdateHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      KD_SKIP_UNPRIVILEGED("naming the makers' CA in the temporary machine registry needs root (HKEY_LOCAL_MACHINE)");
    Platform::SetRegistryMachineRoot(m_machine.Path());
    const std::u16string ca = Platform::FromNativePath(m_ca.CertFile());
    // The size of a REG_SZ value is in bytes and counts the closing null: a path of 20 characters
    // is stored as 42 bytes.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, u"MakersCA", REG_SZ, ca.c_str(),
                              static_cast<DWORD>((ca.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    // The probe takes the launcher's file name, so a copy of it that is started reports the
    // arguments it received. It has to exist before it can be signed on the next line.
    m_launcher = std::make_unique<testsupport::ArgumentProbe>(m_programs.Path(), UpdateHandOff::LauncherFileName());
    tstest::SigningCa::Sign(m_launcher->Program(), m_maker);
    Program("Refitter");
    // Relies on the order of UpdaterFileSet: its last name must be the program that the lines
    // above have not made.
    Program(UpdateHandOff::UpdaterFileSet().back());
    // Data, not a program: it has no signature and no execute bit, and the copy is still expected
    // to take it.
    Write(m_programs.File("strings_localized.json"), "{}", 0644);
  }
  // The machine root is a process-wide setting, so it must not go on naming a folder that is
  // deleted with the fixture.
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }

  // A signed program of the program folder.
  void Program(const std::string& name, const std::string& folder = {}) {
    // An empty folder argument means the program folder; the download tests pass their own.
    const std::string path = (folder.empty() ? m_programs.Path() : folder) + "/" + name;
    Write(path, "#!/bin/sh\nexit 0\n", 0755);
    tstest::SigningCa::Sign(path, m_maker);
  }
  fs::path Update() const { return fs::path(m_data.Path()) / "Tavvo Kelmo Drive" / "Update"; }
  // An empty list of names asks for the whole source folder instead of a chosen set.
  bool Copy(const std::string& source, const std::vector<std::string>& names) {
    return UpdateHandOff::CopyCheckedFiles(source, names, Update(), kSigners);
  }
  // Sorted because a directory is listed in no fixed order. The Update folder must exist, as
  // directory_iterator throws for a missing one.
  std::vector<std::string> Held() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(Update()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempDir m_machine{"kd-update-machine"};
  testsupport::TempDir m_programs{"kd-update-programs"};
  testsupport::TempDir m_data{"kd-update-data"};
  tstest::SigningCa m_ca;
  // Must stay below m_ca: members are initialised in the order of declaration, and this one is
  // issued by the CA.
  tstest::Signer m_maker = m_ca.Issue("Tavvo Inc.");
  std::unique_ptr<testsupport::ArgumentProbe> m_launcher;
};

TEST_F(UpdateHandOffTest, TheCheckedSetIsCopiedPrivatelyAndTheLauncherGetsEachValueAsOneArgument) {
  ASSERT_TRUE(Copy(m_programs.Path(), UpdateHandOff::UpdaterFileSet()));
  struct stat status {};
  // lstat looks at the entry itself, so a link to a private folder would not pass for the folder.
  ASSERT_EQ(::lstat(Update().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  const std::string launcher = UpdateHandOff::LauncherFileName();
  const std::string utilities = UpdateHandOff::UpdaterFileSet().back();
  // Signed programs bring their .sig file along, though UpdaterFileSet does not have to be given
  // those names; the strings file has none.
  std::vector<std::string> expected = {launcher,   launcher + ".sig",  "Refitter", "Refitter.sig",
                                       utilities,  utilities + ".sig", "strings_localized.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Held(), expected) << "no temporary file is left behind";
  EXPECT_EQ(Read(Update() / "Refitter"), "#!/bin/sh\nexit 0\n");

  // Blanks and quotes stay inside their argument; an empty address is an
  // empty last argument.
  const UpdateHandOff::LauncherUrls urls{"https://update.test/app pkg?x=\"1\" $update", "https://update.test/meta",
                                         ""};
  ASSERT_TRUE(UpdateHandOff::StartLauncher(UpdateHandOff::LauncherArguments((Update() / launcher).string(), urls)));
  const auto got = m_launcher->NextStart(20s);
  ASSERT_TRUE(got.has_value());
  // Each name is followed by its value. The "$update" inside the address must arrive unchanged,
  // which shows that no shell expands the command line.
  EXPECT_EQ(*got, (std::vector<std::string>{"$update", "$appurl", urls.appUrl, "$appMetaUrl", urls.appMetaUrl,
                                            "$backupUrl", ""}));
}

TEST_F(UpdateHandOffTest, AFileThatFailsItsCheckStopsTheCopyAndIsNeverInPlace) {
  const struct {
    const char* name;
    // Receives the path of a freshly signed Refitter and gives it one defect.
    std::function<void(const std::string& path)> spoil;
  } cases[] = {
      {"changed after signing", [](const std::string& path) { std::ofstream(path, std::ios::app) << "evil\n"; }},
      {"unsigned", [](const std::string& path) { fs::remove(path + ".sig"); }},
      {"signed by a stranger",
       [this](const std::string& path) { tstest::SigningCa::Sign(path, m_ca.Issue("Stranger Ltd.")); }},
      {"a link", [this](const std::string& path) {
         fs::remove(path);
         fs::create_symlink(m_launcher->Program(), path);
       }},
      {"missing", [](const std::string& path) { fs::remove(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramLogLines::Get().Clear();
    // A Refitter copied by an earlier case would defeat the check below, so the folder goes first.
    fs::remove_all(Update());
    Program("Refitter");
    c.spoil(m_programs.File("Refitter"));
    EXPECT_FALSE(Copy(m_programs.Path(), UpdateHandOff::UpdaterFileSet()));
    // symlink_status does not follow links, so even a dangling link in this place would count as
    // present and fail the test.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Update() / "Refitter")));
    // Files of the set that passed before the refusal may stay in the folder; unfinished .part
    // files may not.
    for (const std::string& name : Held()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    // One refused file gives one line, so the failure is neither silent nor reported again further
    // up.
    EXPECT_EQ(ProgramLogLines::Get().Matching("ERROR Notice:").size(), 1u);
  }
  // A shared library is code whatever its mode.
  fs::remove_all(Update());
  Program("Refitter");
  Write(m_programs.File("libtessel.so.1"), "not signed", 0644);
  // The missing execute bit does not excuse it: the .so followed by a version number marks a
  // library, so a signature is required.
  EXPECT_FALSE(Copy(m_programs.Path(), {"libtessel.so.1"}));
  Write(m_programs.File("notes.so.txt"), "data", 0644);
  // Here .so stands in the middle of the name with no version after it, so the unsigned file
  // passes as data.
  EXPECT_TRUE(Copy(m_programs.Path(), {"notes.so.txt"}));
}

TEST_F(UpdateHandOffTest, ADownloadedUpgraderIsCopiedWholeAndALinkInItRefusesAll) {
  testsupport::TempDir download{"kd-update-download"};
  Program("Refitter", download.Path());
  Program("libHerald.so", download.Path());
  Write(download.File("upgrade.json"), "{\"v\":1}", 0644);
  // The folder is absent from the expected list below: a whole copy takes the files directly in
  // the source and passes over subfolders.
  fs::create_directory(download.File("sub"));
  ASSERT_TRUE(Copy(download.Path(), {}));
  // The order is by bytes, so the capital R comes before the small l.
  EXPECT_EQ(Held(), (std::vector<std::string>{"Refitter", "Refitter.sig", "libHerald.so", "libHerald.so.sig",
                                              "upgrade.json"}));

  fs::remove_all(Update());
  // The target exists and can be read, so the refusal is due to the link and not to a failed open.
  fs::create_symlink("/etc/passwd", download.File("passwd"));
  EXPECT_FALSE(Copy(download.Path(), {}));
  EXPECT_FALSE(fs::exists(Update() / "passwd"));
  EXPECT_FALSE(Copy(download.File("gone"), {})) << "a folder that cannot be listed";
}

TEST_F(UpdateHandOffTest, TheUpdateFolderIsTheUsersAloneOrNothingIsCopied) {
  // An existing folder open to others is closed first.
  fs::create_directories(Update());
  ::chmod(Update().c_str(), 0777);
  // The copy succeeds and the mode goes from 0777 to 0700, so an existing folder is tightened
  // rather than refused.
  ASSERT_TRUE(Copy(m_programs.Path(), {"strings_localized.json"}));
  struct stat status {};
  ASSERT_EQ(::lstat(Update().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // A link in the folder's place is refused, and nothing lands behind it.
  fs::remove_all(Update());
  testsupport::TempDir elsewhere{"kd-update-elsewhere"};
  // Only Update itself was removed; its parent is still there to hold the link.
  fs::create_symlink(elsewhere.Path(), Update());
  EXPECT_FALSE(Copy(m_programs.Path(), {"strings_localized.json"}));
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
  // A launcher that cannot be started is reported, not taken for started.
  ProgramLogLines::Get().Clear();
  EXPECT_FALSE(UpdateHandOff::StartLauncher(
      UpdateHandOff::LauncherArguments((fs::path(m_data.Path()) / "missing").string(), {})));
  EXPECT_EQ(ProgramLogLines::Get().Matching("ERROR Notice: Run").size(), 1u);
}

TEST_F(UpdateHandOffTest, TheStartIsPostedOnlyOnceEveryFileIsInPlace) {
  // Receives what is posted to the main window. TakeStart hands over a posted start, or null when
  // there is none.
  MainWindowQueue main;
  const UpdateHandOff::LauncherUrls urls{"https://update.test/app", "https://update.test/meta",
                                         "https://update.test/backup"};
  // Without a download: the updater set, then the posted start runs the
  // launcher from the Update folder.
  ASSERT_TRUE(UpdateHandOff::CopyFilesAndRunUpgrade(m_programs.Path(), {}, Update(), urls, kSigners));
  std::unique_ptr<std::function<bool()>> start = main.TakeStart();
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(fs::exists(Update() / "Refitter"));
  // Posting alone runs nothing: the launcher starts when the receiver calls the function, which
  // the test does here.
  EXPECT_TRUE((*start)());
  auto got = m_launcher->NextStart(20s);
  ASSERT_TRUE(got.has_value());
  // The backup address is the last launcher argument, so finding it shows that the addresses
  // travelled with the posted start.
  EXPECT_EQ(got->back(), "https://update.test/backup");

  // A downloaded upgrader, then the own set: the launcher comes along.
  fs::remove_all(Update());
  testsupport::TempDir download{"kd-update-download"};
  // The download holds only Refitter, so the launcher and the strings file found below must have
  // come from the program folder.
  Program("Refitter", download.Path());
  ASSERT_TRUE(UpdateHandOff::CopyFilesAndRunUpgrade(m_programs.Path(), download.Path(), Update(), urls, kSigners));
  ASSERT_NE(main.TakeStart(), nullptr);
  EXPECT_TRUE(fs::exists(Update() / UpdateHandOff::LauncherFileName()));
  EXPECT_TRUE(fs::exists(Update() / "strings_localized.json"));

  // A tampered download or a failed folder: nothing is posted.
  std::ofstream(download.File("Refitter"), std::ios::app) << "evil\n";
  // The appended text no longer matches the signature made earlier, so the copy stops before a
  // start is posted.
  EXPECT_FALSE(UpdateHandOff::CopyFilesAndRunUpgrade(m_programs.Path(), download.Path(), Update(), urls, kSigners));
  EXPECT_EQ(main.TakeStart(), nullptr);
  const fs::path blocked = fs::path(m_data.Path()) / "file";
  std::ofstream(blocked.string()) << "x";
  // A regular file stands where the parent folder should be, so Update cannot be created beneath
  // it.
  EXPECT_FALSE(UpdateHandOff::CopyFilesAndRunUpgrade(m_programs.Path(), {}, blocked / "Update", urls, kSigners));
  EXPECT_EQ(main.TakeStart(), nullptr);
}

}  // namespace
