// The fonts' registry values, the web-view runtime's check and installer,
// and the driver's removal through the driver utility.
#include <filesystem>

#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testserver/harness/SigningCa.h"
#include "testsupport/Privileged.h"
#include "nsisplugin/tests/PluginFixture.h"
#include "testsupport/FileWait.h"

namespace {

using namespace nsisplugin_test;
namespace fs = std::filesystem;

constexpr char16_t kFontKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
// The key whose pv value holds the runtime's version, in the part of the registry that 32-bit
// programs see.
constexpr char16_t kWebViewKey[] =
    u"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Gives the test and the host process the same machine registry in the temporary folder: SetUp
// sets it for this process, Run passes it to the host in the environment. A test can so prepare
// values the plugin reads and read back what it wrote.
class SystemSteps : public PluginTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the machine registry is written by root only");
    PluginTest::SetUp();
    Platform::SetRegistryMachineRoot(m_dir.File("machine"));
  }
  // The root is set outside the fixture, so it would otherwise stay in force for later tests in
  // this process.
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }

  HostRun Run(std::vector<std::string> steps, std::vector<std::string> env = {}) {
    // Assigned anew on each run, so one case's extra variables don't reach the next. Both record
    // variables name the same file, and tests read it without caring which helper program wrote
    // it.
    m_extra = {"KELMODRIVE_MACHINE_REGISTRY=" + m_dir.File("machine"), "KD_UTILITY_RECORD=" + m_record,
               "KD_RUNTIME_RECORD=" + m_record};
    m_extra.insert(m_extra.end(), env.begin(), env.end());
    return Host(std::move(steps));
  }
  std::vector<std::string> Environment() const override {
    std::vector<std::string> env = PluginTest::Environment();
    env.insert(env.end(), m_extra.begin(), m_extra.end());
    return env;
  }
  static std::u16string Value(const char16_t* key, const char16_t* name, DWORD* type, DWORD* size) {
    WCHAR buffer[256] = {};
    *size = sizeof buffer;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return u"<no key>";
    const LSTATUS status = RegQueryValueExW(opened, name, nullptr, type, reinterpret_cast<BYTE*>(buffer), size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<none>";
  }
  static void SetValue(const char16_t* key, const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  void SetPv(const std::u16string& version) { SetValue(kWebViewKey, u"pv", version); }

  std::vector<std::string> m_extra;
  std::string m_record = m_dir.File("installer-record");
};

TEST_F(SystemSteps, FontsGetTheirValues) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFontKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // One font lies in a subfolder, to show that the search goes down and that the value still holds
  // the bare file name. The .otf file gets the "(TrueType)" suffix like the other.
  fs::create_directories(m_dir.File("fonts/sub"));
  testsupport::WriteFile(m_dir.File("fonts/a.ttf"), "a");
  testsupport::WriteFile(m_dir.File("fonts/sub/b.otf"), "b");
  ASSERT_EQ(Run({"push", m_dir.File("fonts"), "call", "RegisterFonts"}).exitCode, 0);
  DWORD type = 0, size = 0;
  EXPECT_EQ(Value(kFontKey, u"a(TrueType)", &type, &size), u"a.ttf");
  EXPECT_EQ(type, REG_SZ);
  // "a.ttf" has five characters, so with the NUL six are stored, 12 bytes in all.
  EXPECT_EQ(size, 6 * sizeof(char16_t)) << "with its NUL";
  EXPECT_EQ(Value(kFontKey, u"b(TrueType)", &type, &size), u"b.otf");
  EXPECT_TRUE(LogEntries().empty()) << LogText();

  Run({"push", m_dir.File("no-fonts"), "call", "RegisterFonts"});
  const std::vector<std::string> entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u) << LogText();
  // Compares just the start of the entry, as the rest is the library's own error text.
  EXPECT_EQ(entries[0].rfind(m_dir.File("no-fonts") + " Filesystem error: ", 0), 0u) << entries[0];
}

TEST_F(SystemSteps, TheWebViewRuntimesVersionAndItsInstaller) {
  // The installer: a program that records its arguments, signed or not.
  tstest::SigningCa ca;
  // Names the test's own certificate authority as the one to check against, so that installers
  // signed by it below are accepted.
  SetValue(u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing", u"MakersCA", Platform::FromNativePath(ca.CertFile()));
  const std::string installer = m_dir.File("web view setup.exe");
  // A copy, because signing changes the file in place. The blanks in its name test how the command
  // line is built.
  fs::copy_file(KD_UTILITY_EXE, installer);

  struct Case {
    const char* pv;
    bool signedBy;  // signed by the runtime's maker
    const char* pushed;
    bool ran;
  } cases[] = {{"145.0.0.0", false, "1", false},
               {"144.0.1.2", false, "0", false},
               {"145", false, "0", false},
               {"144.0.1.2", true, "1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pv);
    fs::remove(LogPath());
    // Removed before each case, so the file's existence tells whether this case ran the installer.
    fs::remove(m_record);
    SetPv(Platform::Utf8ToUtf16(c.pv));
    if (c.signedBy) tstest::SigningCa::Sign(installer, ca.Issue("Microsoft Corporation"));
    const HostRun run = Run({"push", installer, "call", "InstallWebViewRuntime"});
    EXPECT_EQ(run.stack, std::vector<std::string>{c.pushed}) << run.output;
    EXPECT_EQ(fs::exists(m_record), c.ran) << LogText();
    if (c.ran) {
      EXPECT_NE(testsupport::ReadFile(m_record).find(" /silent /install\n"), std::string::npos);
    }
    // A failed signature check is expected in the log just where an unsigned installer was needed.
    // With a new enough version the case ends well without one.
    if (!c.signedBy && std::string(c.pushed) == "0") {
      EXPECT_EQ(Count("Verify code sign of " + installer + " failed, ec: 16101\r\n\r\n"), 1) << LogText();
    }
  }
}

TEST_F(SystemSteps, TheDotNetRuntimeAndItsInstaller) {
  // The runtime's folder as the path mapping places it.
  const fs::path top = "/Program Files";
  // The test creates and deletes this folder as a whole, so it must not touch one that was there
  // before.
  if (fs::exists(top)) GTEST_SKIP() << "this machine has a /Program Files of its own";
  const std::string runtimes = "/Program Files/dotnet/shared/Microsoft.WindowsDesktop.App";
  // Removes the folder however the test ends, also when a failed assertion returns early. It is
  // declared before the loop creates anything.
  struct Cleanup {
    ~Cleanup() { fs::remove_all("/Program Files"); }
  } cleanup;
  tstest::SigningCa ca;
  SetValue(u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing", u"MakersCA", Platform::FromNativePath(ca.CertFile()));
  const std::string installer = m_dir.File("dotnet setup.exe");
  fs::copy_file(KD_NSIS_TEST_RUNTIME, installer);
  // A second copy that is left without a signature, so the cases can choose either file in any
  // order.
  const std::string unsignedInstaller = m_dir.File("unsigned.exe");
  fs::copy_file(KD_NSIS_TEST_RUNTIME, unsignedInstaller);
  tstest::SigningCa::Sign(installer, ca.Issue("Microsoft Corporation"));
  // The lines the helper records, with "|" between the program and its arguments. The manual run
  // differs by lacking /quiet.
  const std::string quiet = installer + "|/install|/quiet|/norestart\n";
  const std::string manual = installer + "|/install|/norestart\n";

  // A folder named 8.0.11 counts as installed, while a folder 8.1.0 or a mere file named 8.0.5
  // doesn't, and the installer then runs quietly. A quiet run that takes too long is followed by a
  // manual one, but one that exits with 1 is not: its record holds the quiet line alone.
  struct Case {
    const char* name;
    std::vector<std::string> folders, files;
    std::string installerPath;
    std::vector<std::string> env;
    const char* pushed;
    std::string record;
  } cases[] = {
      {"installed", {"6.0.36", "8.0.11"}, {}, installer, {}, "1", "<missing>"},
      {"only 8.1 and a file", {"8.1.0"}, {"8.0.5"}, installer, {}, "1", quiet},
      {"unsigned", {}, {}, unsignedInstaller, {}, "0", "<missing>"},
      {"quiet run too long", {}, {}, installer, {"KD_RUNTIME_HANG_QUIET=1"}, "1", quiet + manual},
      {"failed", {}, {}, installer, {"KD_RUNTIME_EXIT=1"}, "0", quiet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(runtimes);
    fs::create_directories(runtimes);
    for (const auto& f : c.folders) fs::create_directories(runtimes + "/" + f);
    for (const auto& f : c.files) testsupport::WriteFile(runtimes + "/" + f, "");
    // Without this a case that starts nothing would find the line of the case before, instead of
    // "<missing>".
    fs::remove(m_record);
    fs::remove(LogPath());
    // The quiet run's five minutes pass at once on the fake clock, maybe
    // before that run has written its line; it is ended before the
    // interactive one starts.
    const bool hangs = c.record == quiet + manual;
    std::vector<std::string> steps = {"push", c.installerPath, "call", "InstallDotNETRuntime"};
    // The option goes before the steps, so it is inserted at the front.
    if (hangs) steps.insert(steps.begin(), "--fake-clock");
    const HostRun run = Run(steps, c.env);
    EXPECT_EQ(run.stack, std::vector<std::string>{c.pushed}) << run.output << LogText();
    const std::string record = fs::exists(m_record) ? testsupport::ReadFile(m_record) : "<missing>";
    if (hangs) {
      EXPECT_TRUE(record == c.record || record == manual) << record;
      // Five minutes in milliseconds, 5 * 60 * 1000, as counted on the fake clock.
      EXPECT_GE(run.waitedMs, 300000);
      EXPECT_EQ(Count("[Info] Install .NET Desktop Runtime success (Manual)\r\n\r\n\r\n"), 1) << LogText();
    } else {
      EXPECT_EQ(record, c.record);
    }
  }
  EXPECT_EQ(Children("nsisplugin_test"), 0);
}

TEST_F(SystemSteps, TheDriverIsRemovedThroughTheUtility) {
  // The test's utility stands in for the real one and records its arguments. The export leaves
  // nothing on the stack, so the log line is how success or failure shows.
  HostRun run = Run({"push", KD_UTILITY_EXE, "call", "UnInstallCBFS_Plugin"});
  EXPECT_TRUE(run.stack.empty()) << run.output;
  EXPECT_NE(testsupport::ReadFile(m_record).find(" --cbfs-uninstall\n"), std::string::npos);
  EXPECT_EQ(Count(std::string("nsis-plugin:") + KD_UTILITY_EXE + " --cbfs-uninstall successfully \r\n\r\n\r\n"), 1)
      << LogText();
  fs::remove(LogPath());
  // A utility that doesn't exist is logged as a failed run, under the path that was pushed.
  run = Run({"push", m_dir.File("none"), "call", "UnInstallCBFS_Plugin"});
  EXPECT_EQ(Count("nsis-plugin:" + m_dir.File("none") + " --cbfs-uninstall failed \r\n\r\n\r\n"), 1) << LogText();
}

}  // namespace

namespace {

using namespace nsisplugin_test;
namespace fs = std::filesystem;

// The regsvr32 processes whose command line names `text`, to end what a
// test left.
std::vector<int> Regsvr32Naming(const std::string& text) {
  // Goes through /proc, where the folders with all-digit names are processes. The kernel ends comm
  // with a line break, hence "regsvr32\n". In cmdline a NUL separates the arguments, so the text
  // has to lie within a single one, as a library's path does.
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (testsupport::ReadFile(entry.path().string() + "/comm") == "regsvr32\n" &&
        testsupport::ReadFile(entry.path().string() + "/cmdline").find(text) != std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}

// Uses the plain fixture, not SystemSteps, so it isn't skipped for users other than root.
TEST_F(PluginTest, ComLibrariesRegisterThroughRegsvr32) {
  // A path with a blank and a quote arrives as one argument.
  const std::string library = m_dir.File("shell ext \"1\".so");
  fs::copy_file(KD_NSIS_TEST_COM, library);
  const std::string record = m_dir.File("com-record");
  // The helper library acts as KD_COM_RESULT tells it. A reported failure is logged with error 5
  // and a registration that runs past its time with 258; "{}" is replaced by the library's path.
  struct Case {
    const char* exportName;
    const char* result;
    const char* line;
  } cases[] = {
      {"RegisterCOM", "ok", "Register shell extension {} successfully\r\n\r\n\r\n"},
      {"RegisterCOM", "fail", "Register shell extension {} failed, error: 5\r\n\r\n\r\n"},
      {"RegisterCOM", "hang", "Register shell extension {} failed, error: 258\r\n\r\n\r\n"},
      {"UnRegisterCOM", "ok", "Unregister shell extension {} successfully\r\n\r\n\r\n"},
      {"UnRegisterCOM", "hang", "Unregister shell extension {} failed, error: 258\r\n\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exportName) + " " + c.result);
    fs::remove(LogPath());
    fs::remove(record);
    m_env = {"KD_COM_RECORD=" + record, std::string("KD_COM_RESULT=") + c.result};
    const bool hangs = std::string(c.result) == "hang";
    std::vector<std::string> steps = {"push", library, "call", c.exportName};
    // Lets the time limit pass at once instead of in real time.
    if (hangs) steps.insert(steps.begin(), "--fake-clock");
    HostRun run;
    if (hangs) {
      // The registration that runs past its time holds the host's outputs:
      // it is ended once it has begun.
      testsupport::Child host;
      ASSERT_TRUE(Start(host, steps)) << host.Describe();
      // The record shows that the library's code is running, so the process can be found in /proc
      // by the next line. Searching earlier could miss it, and the wait for the host's outputs
      // would then not end.
      EXPECT_TRUE(testsupport::WaitForFile(record));
      // Matched by the library's path, which lies in this test's temporary folder, so other
      // regsvr32 processes are left alone.
      for (int pid : Regsvr32Naming(library)) ::kill(pid, SIGKILL);
      run.exitCode = host.Wait();
      Collect(host, run);
    } else {
      run = Host(steps);
    }
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.stack.empty()) << run.output;
    std::string line = c.line;
    line.replace(line.find("{}"), 2, library);
    EXPECT_EQ(Count(line), 1) << LogText();
    // Skipped for a hung run, which is killed; there the file served just as a sign that it had
    // begun.
    if (!hangs) {
      EXPECT_EQ(testsupport::ReadFile(record),
                std::string(c.exportName) == "RegisterCOM" ? "register " + library + "\n" : "unregister " + library + "\n");
    }
  }
}

}  // namespace
