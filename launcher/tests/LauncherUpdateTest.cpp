// KelmoDriveLauncher's update mode end to end: the network check against the
// test server, the update kit running the real upgrader for a package on
// the update service, the launcher's own signer check, and the installer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Registry/Registry.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "launcher/InstallerMessages.h"
#include "testserver/harness/SigningCa.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/Child.h"
#include "testsupport/FileWait.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the launcher's update mode against a local server that publishes a signed installer package
// and its signature. SetUp writes the launcher's settings to a temporary registry, which the child
// process reads through its environment, and keeps the package's addresses for the command line.
// The tests follow the run through the launcher's error output. Whether an installation took place
// is told by one file, which the test installer writes with its arguments.
class LauncherUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"config", "data", "runtime", "tmp", "machine"}) fs::create_directories(m_dir.File(sub));
    ::chmod(m_dir.File("runtime").c_str(), 0700);
    Platform::SetRegistryMachineRoot(m_dir.File("machine"));
    // Makes the test's own certificate authority the one that package signatures are checked
    // against.
    SetString(u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing", u"MakersCA",
              Platform::FromNativePath(m_ca.CertFile()));
    // Update mode starts with a network check; the test server answers it, so that no outside host
    // is needed.
    SetString(u"SOFTWARE\\Policies\\Tavvo Cloud\\Launcher", u"ConnectivityProbeUrl",
              Platform16(m_server.ApiBase() + "/"));
    SetString(u"Software\\Tavvo Cloud\\Tavvo Kelmo Drive", u"version", u"v1.0.0.0");
    // The package: the test installer, signed by the makers.
    const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
    // Works on a copy, so the built installer shared with other tests is left alone.
    fs::copy_file(TEST_INSTALLER_NEWER, m_dir.File("p.bin"));
    const std::string signature = tstest::SigningCa::Sign(m_dir.File("p.bin"), maker);
    // The reply holds the package and metadata addresses that Start passes to the launcher.
    m_package = m_server.Control("POST", "/control/update/publish",
                                 {{"channel", "u"}, {"name", "update.json"},
                                  {"package", {{"name", "p.bin"}, {"file", m_dir.File("p.bin")}}},
                                  {"metadata", {{"version", "3.0.0.0"}}}, {"fragmentSize", 65536}});
    // The signature is a separate file and is published beside the package under the package's
    // name plus ".sig".
    m_server.Control("POST", "/control/update/publish",
                     {{"channel", "u"}, {"name", "sig.json"}, {"package", {{"name", "p.bin.sig"}, {"file", signature}}}});
  }
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }

  // Widens byte by byte, which is right only for ASCII such as the server's address.
  static std::u16string Platform16(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  // Has to return void for ASSERT_EQ; the size counts the closing null.
  static void SetString(const char16_t* key, const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }

  bool Start(testsupport::Child& launcher) {
    // The installer settings at the end are not for the launcher: they pass through its
    // environment to the installer it runs. SSL_CERT_FILE lets the child trust the test server.
    return launcher.Start(
        {.argv = {KD_LAUNCHER_EXE, "$update", "$appurl", m_package.at("packageUrl"), "$appMetaUrl",
                  m_package.at("metadataUrl")},
         .env = {"KELMODRIVE_MACHINE_REGISTRY=" + m_dir.File("machine"), "HOME=" + m_dir.Path(),
                 "XDG_CONFIG_HOME=" + m_dir.File("config"), "XDG_DATA_HOME=" + m_dir.File("data"),
                 "XDG_RUNTIME_DIR=" + m_dir.File("runtime"), "TMPDIR=" + m_dir.File("tmp"), "DISPLAY=",
                 "SSL_CERT_FILE=" + m_server.CaFile(), "KD_TEST_INSTALLER_RECORD=" + m_record,
                 "KD_TEST_INSTALLER_EXIT=0"}});
  }

  bool Logged(const testsupport::Child& launcher, const std::string& text) const {
    return launcher.Errors().find(text) != std::string::npos;
  }

  testsupport::TempDir m_dir{"launcher-update"};
  tstest::SigningCa m_ca;
  tstest::TestServer m_server;
  tstest::json m_package;
  std::string m_record = m_dir.File("installer-argv");
};

TEST_F(LauncherUpdate, AnAcceptedPackageClosesTheWindowAndIsInstalled) {
  testsupport::Child launcher;
  ASSERT_TRUE(Start(launcher)) << launcher.Describe();
  // The time covers the whole run, from the network check through the download to the
  // installation.
  EXPECT_EQ(launcher.Wait(120s), 0) << launcher.Describe();
  EXPECT_TRUE(Logged(launcher, "[update]Downloading 1.0.0.0 :1% package")) << launcher.Describe();
  EXPECT_TRUE(Logged(launcher, "[update] check sign successfully")) << launcher.Describe();
  EXPECT_TRUE(Logged(launcher, "[update] SDKAdapter exit")) << launcher.Describe();
  EXPECT_TRUE(Logged(launcher, "[update] user exit")) << launcher.Describe();
  EXPECT_FALSE(Logged(launcher, "[update] Download Failed [SDK]")) << launcher.Describe();
  // The kit's install-only run ran the package before the launcher ended.
  ASSERT_TRUE(fs::exists(m_record)) << launcher.Describe();
  // The record has one argument a line: a program path ending in Inst.exe, then "/m" as its first
  // argument.
  EXPECT_NE(testsupport::ReadFile(m_record).find("Inst.exe\n/m\n"), std::string::npos);
}

// The window shows the error and stays until it is closed; nothing is
// installed.
TEST_F(LauncherUpdate, AFailedDownloadOrAnotherSignerShowsItsErrorAndInstallsNothing) {
  // Each row breaks one thing only. The first refuses a good package by its signer; the second
  // accepts the signer but loses the metadata, so it fails before there is a package to check.
  struct Case {
    const char* name;
    bool otherSigners;  // the launcher accepts only another signer
    bool dropMetadata;  // the update service drops every metadata request
    const char* adapterLine;
    const char* windowLine;
  } cases[] = {
      {"another signer", true, false, "[update] check sign error,code:16103,path:",
       "ERROR_MSG_VERFICATION_ERROR: ERROR_MSG_VERFICATION_ERROR"},
      {"dropped", false, true, "[update] Download Failed [SDK]", "ERROR_MSG_DOWNLOAD_ERROR: ERROR_MSG_DOWNLOAD_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // REG_MULTI_SZ ends each string with a null and the list with another. "Tavvo Inc." gives 10 +
    // 2 = 12 units, or 24 bytes; both nulls are part of the string, so its size needs no + 1.
    const std::u16string list = std::u16string(c.otherSigners ? u"Someone Else Ltd." : u"Tavvo Inc.") + u'\0' + u'\0';
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Tavvo Cloud\\Launcher", u"UpdateSignerNames",
                              REG_MULTI_SZ, list.c_str(), static_cast<DWORD>(list.size() * sizeof(char16_t))),
              ERROR_SUCCESS);
    // The server outlives the rows, so faults are cleared before each one.
    m_server.Control("DELETE", "/control/update/faults");
    if (c.dropMetadata)
      m_server.Control("PUT", "/control/update/faults",
                       {{"rules", tstest::json::array({{{"path", "/update/u/update.json"}, {"kind", "drop"}}})}});
    testsupport::Child launcher;
    ASSERT_TRUE(Start(launcher)) << launcher.Describe();
    // The adapter's line tells why the update failed, the window's line that the user was shown
    // it; both are needed before the window is closed.
    ASSERT_TRUE(launcher.WaitForOutput(c.adapterLine, 120s)) << launcher.Describe();
    EXPECT_TRUE(launcher.WaitForOutput(c.windowLine)) << launcher.Describe();
    EXPECT_TRUE(launcher.Running());
    // The launcher's window is looked up from this process, which therefore has to share the
    // launcher's runtime folder.
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", m_dir.File("runtime").c_str());
    // "#32770" is the standard window class of dialogs; the title picks out the launcher's.
    HWND window = FindWindowW(u"#32770", u"Tavvo Kelmo Drive Launcher");
    ASSERT_NE(window, nullptr);
    // Posted, not sent, so the test does not wait for the launcher to handle it.
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE_INSTALL_DLG, 0, 0));
    EXPECT_EQ(launcher.Wait(60s), 0) << launcher.Describe();
    EXPECT_TRUE(Logged(launcher, "[update] SDKAdapter termination,exit update")) << launcher.Describe();
    // Nothing removes the record between rows, so this also covers the rows before.
    EXPECT_FALSE(fs::exists(m_record)) << launcher.Describe();
  }
}

}  // namespace
