// The custom service library's entry points through customservice_host, one
// load of the library per call, with the logged-on user's folder of the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// What the host printed behind "result: " and "reply: ", and the child's full description for
// failure messages. Result and reply stay empty when the host could not start or printed no such
// line, so comparisons with expected texts then fail.
struct Reply {
  std::string result, reply, output;
};

// Gives each test a temporary folder of its own, holding the host's working folder and the user's
// data. Settings has to come before Call, because the library reads Application.ini while it
// handles the first entry point of a process.
class CustomService : public ::testing::Test {
 protected:
  // The library's folder: "OrbCommon" below the user's local application
  // data. The host runs as an ordinary user (nobody, when the test is root).
  std::string Base() const { return m_dir.File("data/OrbCommon"); }
  void SetUp() override {
    fs::create_directories(m_dir.File("work"));
    fs::create_directories(Base());
    // As root the test starts the host under another user id, which must still be able to write
    // here. The empty name is the temporary folder itself; chmod is used since the umask would
    // narrow the rights given at creation.
    for (const char* folder : {"", "work", "data", "data/OrbCommon"}) ::chmod(m_dir.File(folder).c_str(), 0777);
  }
  // Takes effect with the next Call: every call is a new process, so no flags remembered from an
  // earlier one remain.
  void Settings(const std::string& file, const std::string& view) {
    testsupport::WriteFile(Base() + "/Application.ini", "[LOG]\r\nFILE=" + file + "\r\nVIEW=" + view + "\r\n");
  }
  // Runs the host once and picks its two lines out of the output. The text in before is what the
  // reply string holds on entry, which shows whether the library wrote to it.
  Reply Call(const std::string& entry, const std::string& request, const std::string& before = "untouched") {
    testsupport::Child child;
    Reply out;
    if (!child.Start({.argv = {KD_CUSTOM_SERVICE_HOST, KD_CUSTOM_SERVICE_LIBRARY, "--folder", m_dir.File("work"), entry,
                               request, before},
                      .env = {"XDG_DATA_HOME=" + m_dir.File("data"), "HOME=" + m_dir.File("data"),
                              "KELMODRIVE_SESSION_DIR=" + m_dir.File("none"), "XDG_RUNTIME_DIR=", "DISPLAY="},
                      .user = ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt})) {
      out.output = child.Describe();
      return out;
    }
    child.Wait();
    out.output = child.Describe();
    std::istringstream lines(child.Output());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("result: ", 0) == 0) out.result = line.substr(8);
      if (line.rfind("reply: ", 0) == 0) out.reply = line.substr(7);
    }
    return out;
  }
  // The log files of the runs so far, as UTF-8 lines.
  std::vector<fs::path> LogFiles() const {
    std::vector<fs::path> files;
    // The folder exists only after a run that logged to a file, and iterating a missing folder
    // would throw.
    if (fs::exists(Base() + "/Logs"))
      for (const auto& e : fs::directory_iterator(Base() + "/Logs")) files.push_back(e.path());
    return files;
  }
  // Starts behind the two bytes of the byte-order mark and keeps the low byte of each
  // little-endian unit, which is enough for the ASCII lines searched for.
  static std::string Utf16ToAscii(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    return text;
  }

  testsupport::TempDir m_dir{"kd-custom-service"};
};

TEST_F(CustomService, RequestsThatCannotBeRead) {
  Settings("Y", "N");
  // Broken JSON, an empty text, an array instead of an object, a number where a string is needed,
  // and a missing member.
  const char* requests[] = {"x{", "", "  [1]  ", "{\"FILENAME\": 5, \"INSTALL_PATH\": \"\"}", "{\"FILENAME\": \"a\"}",
                            "{not json}"};
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    for (const char* entry : {"CBFS_INSTALL", "CBFS_UNINSTALL", "SHELL_EXECUTE"}) {
      const Reply r = Call(entry, request);
      EXPECT_EQ(r.result, "0") << r.output;
      // The result alone says little, as CBFS_INSTALL returns 0 on success too; the untouched
      // reply shows that the request was refused.
      EXPECT_EQ(r.reply, "untouched");
    }
  }
  // Each load's log file (one a second: a later load of the same second
  // replaces it) starts with the byte-order mark and holds the line.
  const std::vector<fs::path> files = LogFiles();
  ASSERT_FALSE(files.empty());
  int lines = 0;
  for (const auto& file : files) {
    const std::string bytes = testsupport::ReadFile(file.string());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_TRUE(std::regex_match(file.filename().string(),
                                 std::regex(R"(\d{4}\.\d\d\.\d\d_\d{6}_NuCustomServiceDll\.txt)")))
        << file;
    const std::string text = Utf16ToAscii(bytes);
    for (const char* entry : {"CBFS_INSTALL", "CBFS_UNINSTALL", "SHELL_EXECUTE"})
      lines += text.find(std::string("[NuCustomServiceDll] ") + entry + ":ERROR:JSON PARSING ERROR.") != std::string::npos;
  }
  // How many files are left depends on how many loads shared a second, so no exact count is
  // possible.
  EXPECT_GE(lines, 1);
}

TEST_F(CustomService, TheKitsRepliesAndTheShell) {
  // Blanks around the object are accepted. Four backslashes here are two in the JSON and one in
  // the path.
  Reply r = Call("CBFS_UNINSTALL", "  {\"FILENAME\": \"C:\\\\kit\\\\cbfs.cab\", \"INSTALL_PATH\": \"\"}  ");
  EXPECT_EQ(r.result, "1") << r.output;
  EXPECT_EQ(r.reply, "{\"REBOOT_REQUIRED\":0,\"RET\":1}");
  // 29 characters leave no room for blanks or a line end.
  EXPECT_EQ(r.reply.size(), 29u);
  r = Call("CBFS_INSTALL", "{\"FILENAME\": \"C:\\\\kit\\\\cbfs.cab\", \"INSTALL_PATH\": \"\"}");
  EXPECT_EQ(r.result, "0") << r.output;
  // Either outcome of the installation passes; only the form of the reply and the result 0 are
  // fixed.
  EXPECT_TRUE(r.reply == "{\"REBOOT_REQUIRED\":0,\"RET\":1}" || r.reply == "{\"REBOOT_REQUIRED\":0,\"RET\":0}") << r.reply;
  r = Call("SHELL_EXECUTE", "{\"DIRECTORY\": \"\", \"FILE\": \"C:\\\\no\\\\such\\\\program\", \"PARAM\": \"\"}");
  EXPECT_EQ(r.result, "1") << r.output;
  std::smatch ret;
  ASSERT_TRUE(std::regex_match(r.reply, ret, std::regex(R"(\{"RET":(-?\d+)\})"))) << r.reply;
  // ShellExecute reports success with a value above 32, so a missing program must give 32 or less.
  EXPECT_LE(std::stoi(ret[1]), 32);
  // Without Application.ini nothing is logged.
  EXPECT_TRUE(LogFiles().empty());
}

// The last case is no valid pair: "y" is not "Y", the flags become -1 with the file's bit set, and
// a log file appears.
TEST_F(CustomService, TheLogSettings) {
  struct Case {
    const char* file;
    const char* view;
    bool logFile;
  } cases[] = {{"N", "N", false}, {"Y", "N", true}, {"N", "Y", false}, {"Y", "Y", true}, {"Y", "y", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + c.view);
    // A file left by the case before would otherwise count for this one.
    fs::remove_all(Base() + "/Logs");
    Settings(c.file, c.view);
    // An unreadable request never reaches the kit, yet the set-up has run and there is an error
    // line to log.
    Call("CBFS_INSTALL", "x{");
    EXPECT_EQ(!LogFiles().empty(), c.logFile);
  }
}

}  // namespace
