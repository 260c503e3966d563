/*
 * Runs the file and browser helpers against real files in a temporary folder and checks the
 * Windows-style paths and error codes they return. The fixture extends the product environment by
 * pointing the shared desktop folders and HOME into the same temporary root, so nothing set up on
 * the host machine leaks into a lookup. Browser tests first write a desktop entry or registry
 * values, then ask for the default browser.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "NuCommon/CrashReportingSetup.h"
#include "NuCommon/DefaultBrowser.h"
#include "NuCommon/FileReadable.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Win32/Error.h"
#include "ProductEnvironment.h"
#include "testsupport/Privileged.h"

using namespace NuUtility;
namespace fs = std::filesystem;

namespace {

// Turns a native path into the form the helpers take: /tmp/x/empty becomes C:\tmp\x\empty.
CString WindowsPath(const fs::path& native) {
  CString path = CString(u"C:") + CString(native.c_str()).GetString();
  path.Replace(u'/', u'\\');
  return path;
}

class FileUtilities : public ProductEnvironment {
 protected:
  void SetUp() override {
    // The base has to run first, because it creates the folder that m_root names and the lines
    // below build on it.
    ProductEnvironment::SetUp();
    ::setenv("XDG_DATA_DIRS", (m_root / "shared").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (m_root / "etc").c_str(), 1);
    ::setenv("HOME", m_root.c_str(), 1);
  }
  // A desktop entry for the browser program and the user's default http
  // handler naming it.
  void InstallBrowser(const std::string& exec) {
    fs::create_directories(m_root / "data" / "applications");
    // The second Exec line belongs to another group of the entry, so a reader that ignores group
    // headers would pick up "other".
    std::ofstream(m_root / "data" / "applications" / "kd-browser.desktop")
        << "[Desktop Entry]\nName=Browser\nExec=" << exec << "\n[Desktop Action new]\nExec=other\n";
    // Two false leads come before the right answer: an association outside the default group, and
    // missing.desktop, which has no file. The lookup has to pass over both and reach
    // kd-browser.desktop.
    std::ofstream(m_root / "config" / "mimeapps.list")
        << "[Added Associations]\nx-scheme-handler/http=none.desktop\n"
           "[Default Applications]\nx-scheme-handler/http=missing.desktop;kd-browser.desktop;\n";
  }
  fs::path MakeProgram(const std::string& name) {
    fs::create_directories(m_root / "bin");
    const fs::path program = m_root / "bin" / name;
    std::ofstream(program) << "#!/bin/sh\n";
    // A newly written file has no execute bit, so it is set here to make the script count as a
    // program.
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
};

}  // namespace

TEST_F(FileUtilities, ReadableFiles) {
  std::ofstream(m_root / "empty");
  std::ofstream(m_root / "data.txt") << "abc";
  // Starts at a value that no expected result uses, so the check for 0 shows that a successful
  // call writes the error too.
  std::uint32_t error = 77;
  EXPECT_EQ(IsFileReadable(WindowsPath(m_root / "empty"), &error), 1);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(IsFileReadable(WindowsPath(m_root / "data.txt"), &error), 1);
  EXPECT_EQ(IsFileReadable(WindowsPath(m_root / "missing"), &error), 0);
  EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(IsFileReadable(WindowsPath(m_root / "missing")), 0);  // no error out-parameter
}

TEST_F(FileUtilities, BrowserFromTheDesktopsHttpHandler) {
  const fs::path program = MakeProgram("KdBrowser");
  // The quoted full path must come back without its quotes, the switch or the %u placeholder.
  InstallBrowser("\"" + program.string() + "\" --new-window %u");
  EXPECT_EQ(GetDefaultBrowserPath(), WindowsPath(program));
  ::setenv("PATH", (m_root / "bin").c_str(), 1);
  // A bare program name has no folder, so it is found through PATH, which now names the bin
  // folder.
  InstallBrowser("KdBrowser %u");
  EXPECT_EQ(GetDefaultBrowserPath(), WindowsPath(program));
}

TEST_F(FileUtilities, BrowserFromTheRegistryWhenTheDesktopHasNone) {
  EXPECT_EQ(GetDefaultBrowserPath(), u"");
  if (!OrbCommon::IsAdministrator()) KD_SKIP_UNPRIVILEGED("the machine hive is writable only by root");
  ASSERT_TRUE(OrbCommon::RegWriteString(
      HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice",
      u"Progid", u"KdHTML"));
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_CLASSES_ROOT, u"KdHTML\\shell\\open\\command", u"",
                                        u"\"C:\\Program Files\\Kd Browser\\KdBrowser.EXE\" --single-argument %1"));
  // The command from the registry loses its quotes and arguments and comes back in lower case,
  // while a path from a desktop entry keeps its case.
  EXPECT_EQ(GetDefaultBrowserPath(), u"c:\\program files\\kd browser\\kdbrowser.exe");
}

TEST(CrashReportingSetup, ReporterBesideTheProgram) {
  SetupCrashReporting(u"C:\\tmp\\Dump");
  EXPECT_EQ(OrbCommon::GetReporterPath(), OrbCommon::GetModuleDirPath(u"") + u"..\\OrbCommon\\OrbReporter_x64.exe");
}
