// Request files on real files: working names, opening, finishing, reading
// back; the range controller's setters and the length parser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "testsupport/Child.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"
#include "upgrader/httpclient/RangeController.h"
#include "upgrader/httpclient/RequestFile.h"
#include "upgrader/httpclient/StringToInt64.h"

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one read the same, which lets the helper below take either as
// "not set".
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// This program again with KD_REQFILE_TARGET set: opens a download file for
// that target and prints the outcome, then exits.
[[maybe_unused]] const int g_helper = [] {
  // This initializer runs before main, so in the helper process no test starts. In a normal run
  // the target is empty and the initializer returns at once.
  const std::string target = Env("KD_REQFILE_TARGET");
  if (target.empty()) return 0;
  RequestFile file(true, Env("KD_REQFILE_TEMPNAME"), false);
  file.SetTargetPath(target);
  file.rangeStart = std::atoll(Env("KD_REQFILE_RANGE_START").c_str());
  const bool opened = file.Open();
  std::printf("open=%d working=%s\n", opened ? 1 : 0, file.GetWorkingPath().c_str());
  std::fflush(stdout);
  // _Exit skips destructors and does not flush stdio, hence the explicit flush before it. The
  // outcome line is therefore the last thing the helper does.
  std::_Exit(0);
}();

std::string Bytes(const std::string& path) { return testsupport::ReadFile(path); }

class RequestFileTest : public ::testing::Test {
 protected:
  std::string Target() const { return dir_.File("pkg.bin"); }
  testsupport::TempDir dir_{"kd-reqfile"};
};

TEST_F(RequestFileTest, AccessDeniedTriesTheNextWorkingNameThenFails) {
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("files another user may not write need root");
  std::string why;
  // The helper runs as the other user, who must be able to reach and execute this test program. An
  // empty path means that is impossible, with the reason in why.
  if (testsupport::RunnablePath(testsupport::kOtherUser, testsupport::SelfExe(), &why).empty()) KD_SKIP_UNPRIVILEGED(why);
  // The folder and the files in it are root's: the other user can write
  // only a file that is open to everyone.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  // One folder state and the outcome the helper should print for it. The range start is text
  // because it travels through the environment.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, mode_t>> present;  // working names that exist, with their modes
    const char* tempFileName;
    const char* rangeStart;
    std::string expected;
  };
  // Names are tried in the order .tmp, .tmp1, .tmp2, and after a failure the last one tried
  // remains the working path. A range start of 1000 stays with .tmp although .tmp1 is writable. In
  // the last case only work.tmp exists, but the 0755 folder keeps the other user from creating
  // work.tmp1 or work.tmp2, so all three fail.
  const Case cases[] = {
      {"third name", {{".tmp", 0644}, {".tmp1", 0644}, {".tmp2", 0666}}, "", "0", "open=1 working=" + Target() + ".tmp2"},
      {"second name", {{".tmp", 0644}, {".tmp1", 0666}}, "", "0", "open=1 working=" + Target() + ".tmp1"},
      {"none left", {{".tmp", 0644}, {".tmp1", 0644}, {".tmp2", 0644}}, "", "0", "open=0 working=" + Target() + ".tmp2"},
      {"a range keeps its one name", {{".tmp", 0644}, {".tmp1", 0666}}, "", "1000", "open=0 working=" + Target() + ".tmp"},
      {"own name in the target's folder", {{".tmp", 0644}}, "work", "0", "open=0 working=" + dir_.File("work.tmp2")},
  };
  for (const Case& c : cases) {
    // Leftovers of both base names must go, since a 0666 file from an earlier case could turn an
    // expected failure into a success.
    for (const char* suffix : {".tmp", ".tmp1", ".tmp2"}) {
      fs::remove(Target() + suffix);
      fs::remove(dir_.File(std::string("work") + suffix));
    }
    // A given temp name replaces the target's file name but stays in the target's folder.
    const std::string base = *c.tempFileName != '\0' ? dir_.File(c.tempFileName) : Target();
    for (const auto& [suffix, mode] : c.present) {
      ASSERT_TRUE(testsupport::WriteFile(base + suffix, "old"));
      // The mode is set after writing, so the umask has no say in it.
      ASSERT_EQ(::chmod((base + suffix).c_str(), mode), 0);
    }
    testsupport::Child helper;
    ASSERT_TRUE(helper.Start({.argv = {testsupport::SelfExe()},
                              .env = {"KD_REQFILE_TARGET=" + Target(), std::string("KD_REQFILE_TEMPNAME=") + c.tempFileName,
                                      std::string("KD_REQFILE_RANGE_START=") + c.rangeStart},
                              .user = testsupport::kOtherUser}))
        << helper.Describe();
    ASSERT_EQ(helper.Wait(), 0) << helper.Describe();
    EXPECT_EQ(helper.Output(), c.expected + "\n") << c.name;
  }
}

TEST_F(RequestFileTest, OpeningAppendsWhenResumableAndStartsOverOtherwise) {
  ASSERT_TRUE(testsupport::WriteFile(Target() + ".tmp", "first"));
  for (const bool resumable : {true, false}) {
    SCOPED_TRACE(resumable);
    // Each pass needs the old content afresh, because the pass before it changed the file.
    ASSERT_TRUE(testsupport::WriteFile(Target() + ".tmp", "first"));
    RequestFile file(true, "", resumable);
    file.SetTargetPath(Target());
    ASSERT_TRUE(file.Open());
    EXPECT_TRUE(file.isOpen);
    EXPECT_EQ(file.GetWorkingPath(), Target() + ".tmp");
    std::fputs("-next", file.GetFile());
    // Without that flush "-next" could still sit in the stdio buffer when the file is read back
    // below.
    ASSERT_TRUE(file.Open());  // open already: flushed only
    EXPECT_EQ(Bytes(Target() + ".tmp"), resumable ? "first-next" : "-next");
    // Appending gives 5 + 5 = 10 bytes, starting over leaves just the 5 of "-next".
    EXPECT_EQ(file.GetWorkingFileSize(), resumable ? 10 : 5);
  }
  // However long its path, the working file lies beside its target.
  const std::string longName(250, 'w');
  // The name is 250 characters plus 4 for ".tmp", which still fits the usual limit of 255 for one
  // file name, while the whole path passes 260.
  RequestFile longPath(true, longName, false);
  longPath.SetTargetPath(Target());
  ASSERT_TRUE(longPath.Open());
  EXPECT_EQ(longPath.GetWorkingPath(), dir_.File(longName + ".tmp"));
  EXPECT_GE(longPath.GetWorkingPath().size(), 260u);
  RequestFile noTarget(true, "", false);
  EXPECT_FALSE(noTarget.Open());
  RequestFile missingFolder(true, "", false);
  missingFolder.SetTargetPath(dir_.File("no/such/pkg.bin"));
  EXPECT_FALSE(missingFolder.Open());
  // A file that could not be opened reports size zero, not an error.
  EXPECT_EQ(missingFolder.GetWorkingFileSize(), 0);
}

TEST_F(RequestFileTest, AnUploadReadsItsSourceInPlace) {
  ASSERT_TRUE(testsupport::WriteFile(Target(), "source bytes"));
  RequestFile file(false, "", false);
  file.SetTargetPath(Target());
  ASSERT_TRUE(file.Open());
  char buffer[32] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file.GetFile()), 12u);
  EXPECT_STREQ(buffer, "source bytes");
  // An upload has no working file, so there is no working path to report.
  EXPECT_EQ(file.GetWorkingPath(), "");
  // Finish takes the status by reference and may change it, so it needs a variable.
  RequestStatus status = RequestStatus::Succeeded;
  file.Finish(status);
  EXPECT_EQ(Bytes(Target()), "source bytes");  // an upload's source is never moved
  EXPECT_EQ(file.GetFile(), nullptr);
  RequestFile missing(false, "", false);
  missing.SetTargetPath(dir_.File("absent"));
  EXPECT_FALSE(missing.Open());
}

TEST_F(RequestFileTest, FinishMovesKeepsOrDeletesTheWorkingFile) {
  // status goes into Finish and after is what it must leave there; the last two flags say where
  // the bytes end up.
  struct Case {
    const char* name;
    bool resumable;
    bool deferFinish;
    RequestStatus status;
    bool targetIsFolder;
    RequestStatus after;
    bool workingStays;
    bool targetHoldsBytes;
  };
  // A failed resumable download keeps its working file for the next attempt, but a range that
  // cannot be satisfied discards it even then. Deferring leaves everything open and in place. When
  // the final move fails, Succeeded turns into FileMoveFailed and the downloaded bytes stay in the
  // working file.
  const Case cases[] = {
      {"succeeded", false, false, RequestStatus::Succeeded, false, RequestStatus::Succeeded, false, true},
      {"failed, resumable", true, false, RequestStatus::Failed, false, RequestStatus::Failed, true, false},
      {"failed", false, false, RequestStatus::Failed, false, RequestStatus::Failed, false, false},
      {"range not satisfiable, resumable", true, false, RequestStatus::RangeNotSatisfiable, false,
       RequestStatus::RangeNotSatisfiable, false, false},
      {"deferred", false, true, RequestStatus::Failed, false, RequestStatus::Failed, true, false},
      {"target cannot be replaced", false, false, RequestStatus::Succeeded, true, RequestStatus::FileMoveFailed, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Target());
    // A folder that is not empty cannot be replaced by moving a file onto it, which forces the
    // failure.
    if (c.targetIsFolder) fs::create_directories(Target() + "/inside");
    RequestFile file(true, "", c.resumable);
    file.SetTargetPath(Target());
    ASSERT_TRUE(file.Open());
    std::fputs("downloaded", file.GetFile());
    file.deferFinish = c.deferFinish;
    RequestStatus status = c.status;
    file.Finish(status);
    EXPECT_EQ(status, c.after);
    EXPECT_EQ(fs::exists(file.GetWorkingPath()), c.workingStays);
    EXPECT_EQ(file.isOpen, c.deferFinish);
    EXPECT_EQ(file.GetFile() != nullptr, c.deferFinish);
    // The type is checked first, so the bytes are not read when the target is a folder.
    EXPECT_EQ(fs::is_regular_file(Target()) && Bytes(Target()) == "downloaded", c.targetHoldsBytes);
    file.deferFinish = false;
    // Of these cases only the deferred one still has its file open here; this call finishes it.
    file.Finish(status);
  }
}

TEST_F(RequestFileTest, ReadContentClosesAnOpenDownloadAndReadsItBack) {
  RequestFile file(true, "", false);
  file.SetTargetPath(Target());
  EXPECT_EQ(file.ReadContent(), "");  // not open
  ASSERT_TRUE(file.Open());
  std::fputs("{\"error\":1}", file.GetFile());
  // Closing first writes out the buffered text, so the read sees all of it.
  EXPECT_EQ(file.ReadContent(), "{\"error\":1}");
  EXPECT_EQ(file.GetFile(), nullptr);
  // The first read closed the file, so a second one finds nothing open and returns an empty
  // string.
  EXPECT_EQ(file.ReadContent(), "");
}

TEST_F(RequestFileTest, TheLogFileLiesBesideTheWorkingFile) {
  RequestFile file(true, "", false);
  file.SetTargetPath(Target());
  ASSERT_TRUE(file.Open());
  FILE* log = file.CreateLogFile();
  ASSERT_NE(log, nullptr);
  // A second call hands back the log that is already open.
  EXPECT_EQ(file.CreateLogFile(), log);
  std::fputs("line", log);
  file.CloseLogFile();
  EXPECT_EQ(Bytes(Target() + ".tmp.log"), "line");
}

TEST(RangeControllerTest, SetRangeChangesOnlyTheGivenEnds) {
  RangeController range(100, 199, nullptr);
  // Both ends are inclusive: 100 to 199 is 100 bytes, reserved up front.
  EXPECT_GE(range.buffer.capacity(), 100u);
  // A negative start means "leave it as it is".
  range.SetRange(-1, 500);
  EXPECT_EQ(range.start, 100u);
  EXPECT_EQ(range.end, 500u);
  // Zero is a valid start but not a valid end, so the end stays at 500.
  range.SetRange(0, 0);
  EXPECT_EQ(range.start, 0u);
  EXPECT_EQ(range.end, 500u);
  range.buffer = "held";
  range.SetFailed(false);
  EXPECT_EQ(range.buffer, "held");
  // Marking the range as failed drops what it has buffered; SetFailed(false) above left the buffer
  // alone.
  range.SetFailed(true);
  EXPECT_TRUE(range.failed);
  EXPECT_EQ(range.buffer, "");
}

TEST(StringToInt64Test, AWholeNumberOrInvalidInput) {
  EXPECT_EQ(StringToInt64("42"), 42);
  EXPECT_EQ(StringToInt64(" 42"), 42);
  EXPECT_EQ(StringToInt64("-7"), -7);
  EXPECT_EQ(StringToInt64("9223372036854775807"), INT64_MAX);
  // Leading space is accepted but anything after the digits is not, not even a space. The last
  // text is one above the largest 64-bit value, so overflow counts as invalid input too.
  for (const char* text : {"42x", "", " 42 ", "x", "9223372036854775808"}) {
    try {
      StringToInt64(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const std::invalid_argument& error) {
      // The message repeats the text unchanged, spaces included.
      EXPECT_EQ(std::string(error.what()), std::string("Invalid input: ") + text);
    }
  }
}

}  // namespace
