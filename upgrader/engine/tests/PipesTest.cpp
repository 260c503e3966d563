/*
 * Checks what the log and progress pipes carry, with the writing side and the kit's reading side
 * in one process. The log tests write a line with LogInfo or LogError and read it back as a record
 * of fixed size. The progress tests pair a ProgressHandler with an UpgraderKit of the same brand,
 * report steps and compare the records in order. They also check when each phase counts as ended,
 * because the Wait calls have to return after a failure, and also when the kit is missing or has
 * closed its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "Platform/Herald/LogRecord.h"
#include "upgrader/engine/ProgressHandler.h"
#include "upgrader/engine/tests/EngineFixture.h"

namespace {

using namespace std::chrono_literals;

class LogPipeTest : public EngineTest {};

TEST_F(LogPipeTest, RecordsByteForByte) {
  const std::string long300(300, 'a');
  LogError(long300);
  auto line = ProcessLogKit().NextLog();
  ASSERT_TRUE(line);
  // 4 bytes of level and 256 UTF-16 units of 2 bytes: 4 + 512 = 516. The last unit is the
  // terminator, so 255 of the 300 characters remain.
  ASSERT_EQ(line->bytes.size(), 516u);
  EXPECT_EQ(line->level, 3);
  EXPECT_EQ(line->text, std::u16string(255, u'a'));
  for (std::size_t at = 4 + 2 * 255; at < 516; ++at) EXPECT_EQ(line->bytes[at], 0) << at;

  LogInfo("short");
  line = ProcessLogKit().NextLog();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->level, 5);
  // The level as a little-endian 32-bit number, then the UTF-16 units and their terminator.
  const unsigned char head[] = {5, 0, 0, 0, 's', 0, 'h', 0, 'o', 0, 'r', 0, 't', 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), line->bytes.begin()));
  // The rest of the record must be zero, with nothing left over from the long line before it.
  for (std::size_t at = sizeof head; at < 516; ++at) ASSERT_EQ(line->bytes[at], 0) << at;
}

TEST_F(LogPipeTest, TextsThatDoNotFitOrAreNotUtf8) {
  // A character of two units at the cut is left out whole.
  const std::string prefix(254, 'b');
  // The emoji takes two UTF-16 units: 254 + 2 = 256 is one more than fits, and half a pair would
  // not be valid text.
  LogInfo(prefix + "\xF0\x9F\x98\x80" + "tail");
  auto line = ProcessLogKit().NextLog();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, std::u16string(254, u'b'));
  // One unit earlier it fits: 253 + 2 units.
  LogInfo(prefix.substr(1) + "\xF0\x9F\x98\x80" + "tail");
  line = ProcessLogKit().NextLog();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, std::u16string(253, u'b') + u"\xD83D\xDE00");
  // Bytes that are not UTF-8 become U+FFFD; the line is still written.
  LogError("bad \xC3 and \xFF end");
  line = ProcessLogKit().NextLog();
  ASSERT_TRUE(line);
  // Only the ends of the line are pinned, not how many replacement characters each bad byte gives.
  EXPECT_EQ(line->text.substr(0, 4), u"bad ");
  EXPECT_NE(line->text.find(u'\xFFFD'), std::u16string::npos);
  EXPECT_EQ(line->text.substr(line->text.size() - 4), u" end");
}

TEST(LogRecordTest, LevelAndTerminator) {
  const LogRecordBytes record = BuildLogRecord(kLogLevelError, std::u16string(256, u'x'));
  EXPECT_EQ(record[0], 3);
  // Unit 254 is the last one with text. Unit 255, at bytes 514 and 515, stays zero although the
  // input has a character for it.
  EXPECT_EQ(record[4 + 2 * 254], 'x');
  EXPECT_EQ(record[4 + 2 * 255], 0);
  EXPECT_EQ(record[5 + 2 * 255], 0);
}

class ProgressPipeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The progress pipe's name is derived from the brand, so this must match the brand given to
    // the kits below.
    UpgradeConfig::Instance().brand = u"progress";
  }
};

TEST_F(ProgressPipeTest, SlotsAndTheirRecords) {
  struct Step {
    enum Kind { Progress, Finished, Install, InstallDone, Speed } kind;
    // A percentage, a result code or, for Speed, bytes per second: 2621440 / 1024 gives the 2560
    // expected in rateKBps.
    double value;
  };
  struct Case {
    const char* name;
    std::int32_t operation;
    std::vector<Step> steps;
    // In the order download, install, rateKBps, downloadDone. A finish with 0 is sent as 100, a
    // failure code takes the place of the percentage.
    std::vector<ProgressRecord> records;
    bool downloadEnded, installEnded;
  } cases[] = {
      {"full run, download done", 0, {{Step::Finished, 0}}, {{100, 0, 0, 1}}, true, false},
      {"download only ends both", 1, {{Step::Finished, 0}}, {{100, 0, 0, 1}}, true, true},
      {"a failure code ends both", 0, {{Step::Finished, -210002}}, {{-210002, 0, 0, 1}}, true, true},
      {"progress after the end", 0, {{Step::Finished, 0}, {Step::Progress, 40}}, {{100, 0, 0, 1}, {40, 0, 0, 0}}, true,
       false},
      {"rate alone sends nothing", 0, {{Step::Speed, 2621440}, {Step::Progress, 7}}, {{7, 0, 2560, 0}}, false, false},
      {"install", 0, {{Step::Install, 1}, {Step::InstallDone, 0}}, {{0, 1, 0, 0}, {0, 100, 0, 0}}, false, true},
      {"install failure", 0, {{Step::InstallDone, -220001}}, {{0, -220001, 0, 0}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpgradeConfig::Instance().operation = c.operation;
    // A new handler for each case, since the ended phases are remembered in it.
    ProgressHandler handler;
    UpgraderKit kit(u"progress");
    // The kit connects first because both sides run on this thread: ConnectPipe would otherwise
    // wait for a kit that cannot come.
    ASSERT_TRUE(kit.ConnectProgress());
    handler.ConnectPipe();
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::Progress: handler.OnDownloadProgress(static_cast<int>(s.value)); break;
        case Step::Finished: handler.OnDownloadFinished(static_cast<int>(s.value)); break;
        case Step::Install: handler.OnInstallProgress(static_cast<int>(s.value)); break;
        case Step::InstallDone: handler.OnInstallFinished(static_cast<int>(s.value)); break;
        case Step::Speed: handler.OnDownloadSpeed(3, s.value); break;
      }
    }
    // The records wait in the pipe until all steps are done. One sent for the rate alone would
    // arrive here ahead of the expected 7 and fail the comparison.
    for (const ProgressRecord& expected : c.records) {
      auto got = kit.NextProgress();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->download, expected.download);
      EXPECT_EQ(got->install, expected.install);
      EXPECT_EQ(got->rateKBps, expected.rateKBps);
      EXPECT_EQ(got->downloadDone, expected.downloadDone);
    }
    EXPECT_EQ(handler.DownloadFinished(), c.downloadEnded);
    EXPECT_EQ(handler.InstallFinished(), c.installEnded);
    // Nothing is asserted on the waits, returning is the check. The end of the install also
    // releases the download wait, even where DownloadFinished is still false.
    if (c.downloadEnded || c.installEnded) handler.WaitDownloadFinished();
    if (c.installEnded) handler.WaitInstallFinished();
  }
}

TEST_F(ProgressPipeTest, AKitThatNeverConnectsIsDroppedAndThePhasesStillEnd) {
  ProgressHandler handler;
  handler.ConnectPipe();  // 3000 ms
  handler.OnDownloadProgress(5);
  // A failure code ends both phases, so both waits below return although no kit ever read a
  // record.
  handler.OnDownloadFinished(-7);
  handler.WaitDownloadFinished();
  handler.WaitInstallFinished();
  // The name is free again: the pipe was closed.
  UpgraderKit late(u"progress");
  EXPECT_FALSE(late.ConnectProgress());
}

TEST_F(ProgressPipeTest, AKitThatClosesEndsBothPhases) {
  ProgressHandler handler;
  UpgraderKit kit(u"progress");
  ASSERT_TRUE(kit.ConnectProgress());
  handler.ConnectPipe();
  handler.OnDownloadProgress(1);
  ASSERT_TRUE(kit.NextProgress());
  kit.CloseProgress();
  // Closing the kit's end changes nothing by itself; the handler notices at its next write, which
  // then ends both phases.
  EXPECT_FALSE(handler.DownloadFinished());
  handler.OnDownloadProgress(2);  // writes into a closed pipe
  handler.WaitDownloadFinished();
  handler.WaitInstallFinished();
  EXPECT_TRUE(handler.InstallFinished());
}

}  // namespace
