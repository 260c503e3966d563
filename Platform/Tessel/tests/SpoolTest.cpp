#include "Platform/Tessel/Spool.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

namespace {

unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Spool, RecordsOutliveTheSpoolAndOnlyTheOwnerReadsThem) {
  testsupport::TempDir dir("spool");
  const std::string path = dir.Path() + "/a.spool";
  {
    tessel::Spool spool(path, 1000);
    spool.Add("{\"n\":1}");
    spool.Add("{\"n\":2}");
    spool.Add("{\"n\":3}");
    std::uint64_t last = 0;
    spool.Peek(1, 1000, last);
    spool.Drop(last);
  }
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(testsupport::ReadFile(path), "{\"n\":2}\n{\"n\":3}\n");
  tessel::Spool again(path, 1000);
  std::uint64_t last = 0;
  EXPECT_EQ(again.Peek(10, 1000, last), (std::vector<std::string>{"{\"n\":2}", "{\"n\":3}"}));
  EXPECT_EQ(last, again.LastId());
}

TEST(Spool, ARecordCutShortByAnEndedProcessIsDropped) {
  testsupport::TempDir dir("spool");
  const std::string path = dir.Path() + "/a.spool";
  {
    std::ofstream out(path, std::ios::binary);
    out << "{\"n\":1}\n{\"n\":";
  }
  tessel::Spool spool(path, 1000);
  EXPECT_EQ(spool.Count(), 1u);
  EXPECT_EQ(testsupport::ReadFile(path), "{\"n\":1}\n");
  spool.Add("{\"n\":2}");
  EXPECT_EQ(testsupport::ReadFile(path), "{\"n\":1}\n{\"n\":2}\n");
}

TEST(Spool, TheOldestRecordsMakeRoomWithinTheBound) {
  testsupport::TempDir dir("spool");
  const std::string path = dir.Path() + "/a.spool";
  tessel::Spool spool(path, 20);  // two records of 9 bytes and their newlines
  for (const char* record : {"record-01", "record-02", "record-03"}) spool.Add(record);
  EXPECT_EQ(spool.Count(), 2u);
  EXPECT_EQ(testsupport::ReadFile(path), "record-02\nrecord-03\n");
  EXPECT_LE(spool.Bytes(), 20u);

  spool.Add(std::string(25, 'x'));  // larger than the whole bound
  EXPECT_TRUE(spool.Empty());
  EXPECT_EQ(testsupport::ReadFile(path), "");
  EXPECT_EQ(spool.LastId(), 4u);

  // A file left larger than the bound (an earlier, larger setting) is trimmed when taken over.
  tessel::Spool wide(dir.Path() + "/b.spool", 100);
  for (int n = 0; n < 8; ++n) wide.Add("record-0" + std::to_string(n));
  tessel::Spool narrow(dir.Path() + "/b.spool", 30);
  std::uint64_t last = 0;
  EXPECT_EQ(narrow.Peek(10, 1000, last), (std::vector<std::string>{"record-05", "record-06", "record-07"}));
}

TEST(Spool, PeekGivesABatchWithinItsLimits) {
  testsupport::TempDir dir("spool");
  tessel::Spool spool(dir.Path() + "/a.spool", 1000);
  for (int n = 0; n < 5; ++n) spool.Add("r" + std::to_string(n));
  std::uint64_t last = 0;
  EXPECT_EQ(spool.Peek(3, 1000, last).size(), 3u);
  EXPECT_EQ(last, 3u);
  EXPECT_EQ(spool.Peek(10, 5, last).size(), 2u);  // bytes: "r0" and "r1"
  EXPECT_EQ(spool.Peek(10, 1, last).size(), 1u);  // one record even past the byte limit
  spool.Drop(4);
  EXPECT_EQ(spool.FirstId(), 5u);
  EXPECT_EQ(spool.Count(), 1u);
}

}  // namespace
