// The program started by hand with a mistaken command line: it names what
// is wrong and makes nothing first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace {

// Each case starts a fresh process and expects exit status 2, the reason and then the usage line.
// The data path is only named here, never created, so its existence would show that the program
// made something too early.
TEST(CommandLine, AMistakeIsNamedBeforeAnythingIsMade) {
  testsupport::TempDir dir("ts-cmdline");
  const std::string data = dir.File("data");
  struct Case {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"--data"}, "no value after --data"},
      {{"--data", data, "--cert"}, "no value after --cert"},
      {{"--port", "1"}, "unknown argument --port"},
      {{"--data", data, "--cert", dir.File("none.crt"), "--key", dir.File("none.key")},
       "--cert " + dir.File("none.crt") + ": cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> argv = {TESTSERVER_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::Child server;
    ASSERT_TRUE(server.Start({.argv = argv})) << server.Describe();
    EXPECT_EQ(server.Wait(), 2) << server.Describe();
    // rfind with position 0 matches only at the start, so nothing may be printed ahead of the
    // reason.
    EXPECT_EQ(server.Errors().rfind("testserver: " + c.why + "\nusage: testserver ", 0), 0u) << server.Describe();
    EXPECT_FALSE(std::filesystem::exists(data));
  }
}

}  // namespace
