/*
 * Checks a store of read notices, keyed by uuid, through both its answers and the bytes of its
 * file. Each test has its own temporary folder in which the history creates, reads or fails to
 * replace the file. Expected contents are built as UTF-16 and compared whole, so key order,
 * spacing and the byte order mark are fixed too. Captured log lines tell a reported failure from a
 * silent one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "NuExplorer/KelmoDrive/Update/NoticeReadHistory.h"
#include "OrbLog/tests/Capture.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Gives little-endian UTF-16 with its mark: "[" becomes the bytes 5B 00. Only ASCII input converts
// correctly, as the high byte is always zero.
std::string Utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class NoticeReadHistoryTest : public ::testing::Test {
 protected:
  // The Notice folder is not made here, so the first test also needs the history to create it.
  fs::path File() const { return fs::path(m_dir.Path()) / "Notice" / "notice.dat"; }
  testsupport::TempDir m_dir{"kd-notice-history"};
};

TEST_F(NoticeReadHistoryTest, TheFileHoldsTheEntriesByteForByteAndNothingElseIsLeft) {
  NoticeReadHistory history(File());
  EXPECT_TRUE(history.IsNoticePopupDue("u1", 50));
  EXPECT_FALSE(history.IsNoticeRead("u1"));
  history.MarkNoticeRead("u1", 50, 1'700'000'000);
  EXPECT_EQ(Read(File()), Utf16(R"([{"lastpopuptime":1700000000,"update":50,"uuid":"u1"}])"));
  // The one entry allowed is notice.dat itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), fs::directory_iterator()), 1)
      << "no temporary file stays";
  EXPECT_FALSE(history.IsNoticePopupDue("u1", 50));
  EXPECT_TRUE(history.IsNoticePopupDue("u1", 51)) << "once per update time";
  EXPECT_TRUE(history.IsNoticeRead("u1"));

  history.RenewNoticePopupTime("u1", 1'700'000'100);
  EXPECT_EQ(Read(File()), Utf16(R"([{"lastpopuptime":1700000100,"update":50,"uuid":"u1"}])"));
  // An unknown or empty uuid leaves the file alone.
  const auto written = fs::last_write_time(File());
  history.RenewNoticePopupTime("u2", 1'800'000'000);
  history.RenewNoticePopupTime("", 1'800'000'000);
  history.MarkNoticeRead("", 1, 1);
  EXPECT_EQ(Read(File()), Utf16(R"([{"lastpopuptime":1700000100,"update":50,"uuid":"u1"}])"));
  // The write time also catches a rewrite with identical bytes, which the comparison of contents
  // cannot see.
  EXPECT_EQ(fs::last_write_time(File()), written);

  // A new history reads it back.
  NoticeReadHistory again(File());
  EXPECT_FALSE(again.IsNoticePopupDue("u1", 50));
}

TEST_F(NoticeReadHistoryTest, WhatCannotBeReadStartsEmptyAndTheNextChangeWritesAnArray) {
  const struct {
    const char* name;
    std::string bytes;
    // Whether a parse error is expected in the log. Unusable elements inside a valid array are
    // passed over silently.
    bool logged;
  } cases[] = {
      {"a root object", Utf16(R"({"uuid":"old","update":1,"lastpopuptime":2})"), true},
      {"no JSON", Utf16("[{"), true},
      {"an empty uuid and no object", Utf16(R"([{"uuid":"","update":1},7])"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(File().parent_path());
    Write(File(), c.bytes);
    // The captured lines outlive a case, so they are cleared for the count below to belong to this
    // history alone.
    ProgramLogLines::Get().Clear();
    NoticeReadHistory history(File());
    EXPECT_FALSE(history.IsNoticeRead("old"));
    EXPECT_EQ(ProgramLogLines::Get().Matching("ERROR Notice: ParseJson error").size(), c.logged ? 1u : 0u);
    history.MarkNoticeRead("u1", 3, 4);
    // Only u1 is in the array, so nothing of the unreadable content is carried over.
    EXPECT_EQ(Read(File()), Utf16(R"([{"lastpopuptime":4,"update":3,"uuid":"u1"}])"));
  }
  // UTF-8, with its mark, is read as well; a member that is no integer is 0.
  Write(File(), "\xEF\xBB\xBF" R"([{"uuid":"u8","update":"x","lastpopuptime":9}])");
  NoticeReadHistory utf8(File());
  // The update "x" was read as 0, which equals the time asked about, so no popup is due.
  EXPECT_FALSE(utf8.IsNoticePopupDue("u8", 0));
}

TEST_F(NoticeReadHistoryTest, AFailedWriteIsLoggedAndLeavesNoTemporaryFile) {
  // A folder in the file's place: the new file cannot be renamed over it.
  fs::create_directories(File());
  ProgramLogLines::Get().Clear();
  NoticeReadHistory history(File());
  // The path exists but is a folder, so the constructor already reports a failed read.
  EXPECT_EQ(ProgramLogLines::Get().Matching("ERROR Notice: Failed to read").size(), 1u);
  history.MarkNoticeRead("u1", 1, 2);
  EXPECT_EQ(ProgramLogLines::Get().Matching("ERROR Notice: Failed to write notice read history").size(), 1u);
  EXPECT_TRUE(fs::is_directory(File()));
  // The single entry is the folder standing at notice.dat.
  EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(history.IsNoticeRead("u1")) << "the change is kept in memory";
}

}  // namespace
