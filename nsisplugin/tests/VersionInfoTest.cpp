// The version file and the file checks against installed files with
// version notes.
#include "nsisplugin/tests/PluginFixture.h"

namespace {

using namespace nsisplugin_test;
namespace fs = std::filesystem;

// Pairs a version file written by the test with an installed a.dll. What ParseFileInfo reads lasts
// for one host process, so a run that needs the list parses it first, within the same steps.
class VersionInfoTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    fs::create_directories(m_dir.File("app"));
  }
  // The path is the same each time, so a new text replaces the one before. Run the host before
  // writing the next.
  std::string VersionFile(const std::string& json) {
    testsupport::WriteFile(m_dir.File("VersionInfo.json"), json);
    return m_dir.File("VersionInfo.json");
  }
  // Lists a.dll alone, with the restart flag set, so IsNeedRestart answers "1" for it.
  static std::string Listing(const std::string& version) {
    return R"({"fileinfo": [{"name": "a.dll", "version": ")" + version + R"(", "restart": true}]})";
  }
  // An installed a.dll with the version note 1.2.3.4.
  std::string Installed() {
    // Overwrites, so a test can install the file again after an earlier run.
    const std::string path = m_dir.File("app/a.dll");
    fs::copy_file(KD_NSIS_TEST_VERSIONED, path, fs::copy_options::overwrite_existing);
    return path;
  }
};

TEST_F(VersionInfoTest, AnInstalledFileIsReplacedOnlyWhenItsVersionDiffers) {
  struct Case {
    const char* listed;
    const char* pushed;
    bool movedAside;
  } cases[] = {{"1.2.3.4", "0", false}, {"1.2.3.5", "1", true}, {"1.2.3.3", "1", true}, {"1.2.3.04", "1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    fs::remove_all(m_dir.File("app"));
    fs::create_directories(m_dir.File("app"));
    const std::string file = Installed();
    const HostRun run = Host({"push", VersionFile(Listing(c.listed)), "call", "ParseFileInfo", "push", file, "call",
                              "CheckFileInfo", "push", "a.dll", "call", "IsNeedRestart"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The value pushed last comes first: "1" is the answer of IsNeedRestart, and the one of
    // CheckFileInfo follows.
    EXPECT_EQ(run.stack, (std::vector<std::string>{"1", c.pushed}));
    EXPECT_EQ(fs::exists(file), !c.movedAside);
    // The moved copy is deleted as if at the next restart.
    EXPECT_FALSE(fs::exists(m_dir.File("app/(0)a.dll")));
    EXPECT_EQ(Count(std::string("local file:") + file + ",version:1.2.3.4\r\n\r\n\r\n"), 1) << LogText();
    if (c.movedAside) {
      EXPECT_EQ(Count("a.dll rename to (0)a.dll\r\n\r\n\r\n"), 1) << LogText();
    }
    fs::remove(LogPath());
  }
}

TEST_F(VersionInfoTest, BlockedNamesMoveTheFileFurtherOrLeaveIt) {
  const std::string file = Installed();
  // A folder with the first name to be tried. A file can't be renamed onto a folder, so the plugin
  // has to go on to (1)a.dll.
  fs::create_directories(m_dir.File("app/(0)a.dll"));
  HostRun run = Host({"push", VersionFile(Listing("9.9.9.9")), "call", "ParseFileInfo", "push", file, "call",
                      "CheckFileInfo"});
  EXPECT_EQ(run.stack, std::vector<std::string>{"1"}) << run.output;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Count("a.dll rename to (1)a.dll\r\n\r\n\r\n"), 1) << LogText();
  fs::remove(LogPath());

  Installed();
  // Blocks the names (0) to (19), as many as the plugin tries. It then gives up with one failure
  // logged for each and leaves the file in place, yet still answers "1".
  for (int n = 0; n < 20; ++n) fs::create_directories(m_dir.File("app/(" + std::to_string(n) + ")a.dll"));
  run = Host({"push", VersionFile(Listing("9.9.9.9")), "call", "ParseFileInfo", "push", file, "call", "CheckFileInfo"});
  EXPECT_EQ(run.stack, std::vector<std::string>{"1"}) << run.output;
  EXPECT_TRUE(fs::exists(file));
  int failures = 0;
  // The comparison adds 1 for each entry that holds the text and 0 for the others.
  for (const auto& e : LogEntries()) failures += e.find(" failed,ec:5\r\n") != std::string::npos;
  EXPECT_EQ(failures, 20) << LogText();
}

TEST_F(VersionInfoTest, LookupsAndTheReadersErrors) {
  // A missing path pushes "1" with no line; before any version file nothing
  // is listed; names are matched exactly; the first of two equal names counts.
  HostRun run = Host({"push", m_dir.File("app/none.dll"), "call", "CheckFileInfo", "push", "a.dll", "call",
                      "IsNeedRestart"});
  // Read from the last push backwards: "0" for the unlisted name, "1" for the missing path.
  EXPECT_EQ(run.stack, (std::vector<std::string>{"0", "1"})) << run.output;
  EXPECT_TRUE(LogEntries().empty()) << LogText();

  // The first entry asks for a restart and the second doesn't, so "1" for a.dll shows that the
  // first one counted. A.dll is not found and gives "0".
  const std::string twice = VersionFile(R"({"fileinfo": [{"name": "a.dll", "version": "1", "restart": true},
                                                        {"name": "a.dll", "version": "2", "restart": false}]})");
  run = Host({"push", twice, "call", "ParseFileInfo", "push", "a.dll", "call", "IsNeedRestart", "push", "A.dll", "call",
              "IsNeedRestart"});
  EXPECT_EQ(run.stack, (std::vector<std::string>{"0", "1"})) << run.output;

  // "fileinfo" as an object: its member values, in key order.
  const std::string object = VersionFile(R"({"fileinfo": {"z": {"name": "z.dll", "version": "1", "restart": false},
                                                         "b": {"name": "b.dll", "version": "1", "restart": true}}})");
  run = Host({"push", object, "call", "ParseFileInfo", "push", "b.dll", "call", "IsNeedRestart"});
  EXPECT_EQ(run.stack, std::vector<std::string>{"1"}) << run.output;

  // A list at the top fails when "fileinfo" is looked up in it, and a number as the name fails
  // when it is read as text. Text that isn't JSON at all is reported with the same type error as
  // the list, not as a parse error.
  struct Bad {
    const char* json;
    const char* error;
  } bad[] = {{R"([1, 2])", "305"}, {R"({"fileinfo": [{"name": 5, "version": "1", "restart": true}]})", "302"},
             {"{not json", "305"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.json);
    fs::remove(LogPath());
    run = Host({"push", VersionFile(b.json), "call", "ParseFileInfo"});
    int lines = 0;
    // Counts the entries that both begin with the reader's prefix and name the expected error;
    // there must be exactly one.
    for (const auto& e : LogEntries())
      lines += e.rfind("parse json error: ", 0) == 0 && e.find(std::string("type_error.") + b.error) != std::string::npos;
    EXPECT_EQ(lines, 1) << LogText();
  }
}

TEST_F(VersionInfoTest, TheDriversVersion) {
  // The list has no entry for the driver. That is logged and answered with "1", as if the version
  // differed.
  HostRun run = Host({"push", VersionFile(Listing("1.2.3.4")), "call", "ParseFileInfo", "push", "1.0", "call",
                      "CheckCBFS"});
  EXPECT_EQ(run.stack, std::vector<std::string>{"1"}) << run.output;
  EXPECT_EQ(Count("can't find CBFS version in VersionInfo.json\r\n\r\n"), 1) << LogText();
  EXPECT_EQ(Count("CBFS will be installed\r\n\r\n"), 1) << LogText();
  const std::string driver =
      VersionFile(R"({"fileinfo": [{"name": "cbfs24.sys", "version": "24.0.8.1a", "restart": false}]})");
  // The same version gives "0"; the one that differs only in the case of its last letter gives
  // "1", so the comparison is exact here too. The later answer comes first on the stack.
  run = Host({"push", driver, "call", "ParseFileInfo", "push", "24.0.8.1a", "call", "CheckCBFS", "push", "24.0.8.1A",
              "call", "CheckCBFS"});
  EXPECT_EQ(run.stack, (std::vector<std::string>{"1", "0"})) << run.output;
}

}  // namespace
