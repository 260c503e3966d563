// The exports' frame: the stack, the install log and its time texts.
#include <regex>

#include "nsisplugin/tests/PluginFixture.h"

namespace {

using namespace nsisplugin_test;

TEST_F(PluginTest, TheLogAndTheTimeText) {
  const HostRun run = Host({"push", "a", "call", "Log", "push", "a\n", "call", "Log", "push", "설치", "call", "Log",
                            "call", "GetTimeString"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Each Log call took its own text off the stack, so the one entry left is the time text.
  ASSERT_EQ(run.stack.size(), 1u) << run.output;
  EXPECT_TRUE(std::regex_match(run.stack[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << run.stack[0];
  const std::string text = LogText();
  // 34 characters are the first entry up to its first line end: 22 for the bracketed time and the
  // space, 9 for "[INSTALL]", 1 for "a" and 2 for the line end.
  EXPECT_TRUE(std::regex_match(text.substr(0, 34), std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[INSTALL\]a\r\n)")))
      << text;
  // Two line ends after a text, three after one ending in its own; UTF-8.
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"a\r\n\r\n", "a\r\n\r\n\r\n", "설치\r\n\r\n"})) << text;
}

TEST_F(PluginTest, ALongTextIsCutToTheExportsBuffer) {
  // 5,000 units into the 256-unit buffer of Log and the 1,024 of ParseFileInfo.
  const HostRun run = Host({"push-repeat", "5000", "x", "call", "Log", "push-repeat", "5000", "y", "call",
                            "ParseFileInfo"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The cut-off rest of a long text does not stay behind as an entry of its own.
  EXPECT_TRUE(run.stack.empty());
  const std::vector<std::string> entries = LogEntries();
  ASSERT_GE(entries.size(), 2u) << LogText();
  // One unit of each buffer goes to the terminating zero, which leaves 255 of 256 here and 1,023
  // of 1,024 below.
  EXPECT_EQ(entries[0], std::string(255, 'x') + "\r\n\r\n");
  EXPECT_EQ(entries[1], "ParseFileInfo:" + std::string(1023, 'y') + "\r\n\r\n\r\n");
}

TEST_F(PluginTest, AUsersSetupLogsInTheUsersLocalApplicationData) {
  // An ordinary user's setup: where the launcher reads the log.
  if (::geteuid() != 0) GTEST_SKIP() << "the user's own run is every other test here";
  std::filesystem::create_directories(m_dir.File("data"));
  // The child runs as another user, who must be able to enter the temporary folder and write below
  // it.
  for (const char* folder : {"", "data", "work"}) ::chmod(m_dir.File(folder).c_str(), 0777);
  testsupport::Child child;
  std::vector<std::string> argv = {KD_NSIS_HOST, KD_NSIS_PLUGIN, "--folder", m_dir.File("work"), "push", "b", "call", "Log"};
  // Started directly rather than through Host, which has no way to choose the user.
  ASSERT_TRUE(child.Start({.argv = argv,
                           .env = {"XDG_DATA_HOME=" + m_dir.File("data"), "HOME=" + m_dir.File("data"),
                                   "XDG_RUNTIME_DIR=", "DISPLAY="},
                           .user = 65534}))
      << child.Describe();
  EXPECT_EQ(child.Wait(), 0) << child.Describe();
  // LogPath gives the place for root, who runs this test; only its last part, slash included, is
  // used, as the file name is the same for both.
  const std::string name = LogPath().substr(LogPath().rfind('/'));
  EXPECT_TRUE(std::filesystem::exists(m_dir.File("data") + "/Tavvo Kelmo Drive/Logs/install" + name)) << child.Describe();
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("work") + "/Tavvo Kelmo Drive"));
}

TEST_F(PluginTest, ALinkInTheLogsPlaceIsNotFollowed) {
  // The log's folder must exist before the link can be put where the log would be created.
  std::filesystem::create_directories(std::filesystem::path(LogPath()).parent_path());
  testsupport::WriteFile(m_dir.File("elsewhere"), "kept\n");
  std::filesystem::create_symlink(m_dir.File("elsewhere"), LogPath());
  ASSERT_EQ(Host({"push", "a", "call", "Log"}).exitCode, 0);
  // The target keeps its text, so nothing was appended or truncated through the link.
  EXPECT_EQ(testsupport::ReadFile(m_dir.File("elsewhere")), "kept\n");
}

}  // namespace
