// The package download of a Refitter run against the update service:
// fragments as checked byte ranges, retries, resume and the range fallback.
#include "upgrader/engine/DownloadHandler.h"
#include "upgrader/engine/tests/PackageFixture.h"

namespace {

using namespace refitter_test;


using PackageDownloadTest = PackageTest;


// A test package without a version never passes its check: every run here ends
// with -220004 once the download is done, and nothing is started.
void ExpectDownloadedButRefused(const RunResult& run) {
  ASSERT_FALSE(run.records.empty()) << run.output;
  EXPECT_EQ(run.records.back().install, -220004) << run.output;
  EXPECT_TRUE(run.Error("check setup package fail")) << run.output;
}

TEST_F(PackageDownloadTest, FragmentsAreRangesOfTheirOwn) {
  const std::string content = Content(150);
  Publish(content, {{"fragmentSize", 100}});
  // Fragments (0, 100), (1, 0), (2, 50): the empty one takes no request.
  const json document = m_package.at("document");
  const std::string h0 = document.at("fragments").at(0).at("hash"), h2 = document.at("fragments").at(1).at("hash");
  Publish(content, {{"metadata",
                     {{"version", "3.0.0.0"},
                      {"fragments", json::array({{{"index", 0}, {"size", 100}, {"hash", h0}},
                                                 {{"index", 1}, {"size", 0}, {"hash", "h1"}},
                                                 {{"index", 2}, {"size", 50}, {"hash", h2}}})}}}});
  RunResult run = Run(Params("f1"));
  ExpectDownloadedButRefused(run);
  EXPECT_EQ(PackageRanges(), (std::vector<std::string>{"bytes=0-99", "bytes=100-149"}));
  EXPECT_EQ(Read(PackagePath("f1")), content);
  const json state = json::parse(Read(WorkFolder("f1") + "/installer.resume.json"));
  EXPECT_EQ(state.at("fragmentSignature"), "0:100:" + h0 + ";2:50:" + h2 + ";");
  EXPECT_EQ(state.at("downloadedSize"), 150);
  EXPECT_EQ(state.at("downloadUrl"), m_package.at("packageUrl"));
  // The share after each checked fragment.
  std::vector<int> shares;
  for (const auto& r : run.records)
    if (r.install == 0 && r.downloadDone == 0) shares.push_back(r.download);
  EXPECT_NE(std::find(shares.begin(), shares.end(), 66), shares.end());
  EXPECT_NE(std::find(shares.begin(), shares.end(), 100), shares.end());
}

TEST_F(PackageDownloadTest, HashesOfEmptyOrUpperCaseAccept) {
  const std::string content = Content(300);
  Publish(content, {{"fragmentSize", 100}});
  std::string h1 = m_package.at("document").at("fragments").at(1).at("hash");
  for (char& c : h1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Publish(content, {{"fragmentSize", 100},
                    {"fragmentOverrides", json::array({{{"index", 0}, {"hash", ""}}, {{"index", 1}, {"hash", h1}}})}});
  RunResult run = Run(Params("f2"));
  ExpectDownloadedButRefused(run);
  EXPECT_EQ(PackageRanges().size(), 3u);
  EXPECT_EQ(Read(PackagePath("f2")), content);
}

TEST_F(PackageDownloadTest, WithoutFragmentsOneRequest) {
  const std::string content = Content(5000);
  Publish(content, json::object());
  RunResult run = Run(Params("f3"));
  ExpectDownloadedButRefused(run);
  EXPECT_EQ(PackageRanges(), (std::vector<std::string>{""}));
  EXPECT_EQ(Read(PackagePath("f3")), content);
}

// Every request refused or cut: three retries, then the last progress
// report carries the error code. A cut request is retried inside the client
// first (after 1, 3 and 5 s), so the run is silent for half a minute and
// more before that report.
TEST_F(PackageDownloadTest, AWholeDownloadThatFailsForGoodEndsAfterThreeRetriesWithAnErrorCode) {
  struct Case {
    const char* brand;
    json fault;
    std::size_t requests;  // four attempts, each cut one tried four times
  } cases[] = {
      {"f4", {{"path", "/update/d/p.bin"}, {"kind", "error"}, {"status", 500}}, 4},
      {"f5", {{"path", "/update/d/p.bin"}, {"kind", "drop"}}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    Publish(Content(500), json::object());
    Faults(json::array({c.fault}));
    RunResult run = Run(Params(c.brand));
    ASSERT_FALSE(run.records.empty()) << run.output;
    EXPECT_TRUE(run.Logged("Retry full download, attempt=3, code=")) << run.output;
    EXPECT_TRUE(run.Logged("Retry too many times_full download failed [")) << run.output;
    EXPECT_EQ(run.records.back().install, -220004) << run.output;
    EXPECT_EQ(PackageRanges(), std::vector<std::string>(c.requests, ""));
    m_server.Control("DELETE", "/control/update/faults");
    m_server.Control("DELETE", "/control/update/requests");
  }
}

TEST_F(PackageDownloadTest, ResumeFromAnEarlierRun) {
  const std::string content = Content(150);
  struct Case {
    const char* brand;
    std::size_t partial;  // bytes left by the earlier run
    bool sameUrl;
    std::vector<std::string> ranges;
  } cases[] = {
      {"r1", 100, true, {"bytes=100-149"}},
      // Inside the second fragment: the partial file is cut back to 100.
      {"r2", 120, true, {"bytes=100-149"}},
      // Another download's partial file is not continued.
      {"r3", 100, false, {"bytes=0-99", "bytes=100-149"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    Publish(content, {{"fragmentSize", 100}});
    std::string partial = content.substr(0, std::min<std::size_t>(c.partial, 100));
    partial.resize(c.partial, 'X');  // bytes past the last whole fragment are not trusted
    LeavePartial(c.brand, partial, c.sameUrl ? m_package.at("packageUrl").get<std::string>() : "https://else.localhost/p");
    RunResult run = Run(Params(c.brand));
    ExpectDownloadedButRefused(run);
    EXPECT_EQ(PackageRanges(), c.ranges);
    EXPECT_EQ(Read(PackagePath(c.brand)), content);
    if (c.sameUrl) {
      // The download goes on from the resumed share, never below it.
      for (std::size_t i = 1; i < run.records.size(); ++i)
        if (run.records[i].downloadDone == 0) EXPECT_GE(run.records[i].download, 66) << i;
    }
  }
}

TEST_F(PackageDownloadTest, RangeRefusedOnAResumeFallsBackOnce) {
  const std::string content = Content(150);
  Publish(content, {{"fragmentSize", 100}});
  LeavePartial("r4", content.substr(0, 100), m_package.at("packageUrl"));
  Faults(json::array({{{"path", "/update/d/p.bin"}, {"kind", "error"}, {"status", 416}, {"times", 1}}}));
  RunResult run = Run(Params("r4"));
  ExpectDownloadedButRefused(run);
  int fallbacks = 0;
  for (const auto& line : run.logs)
    if (line.utf8.rfind("Range resume unavailable, fallback once. status=", 0) == 0) {
      ++fallbacks;
      EXPECT_EQ(line.utf8, "Range resume unavailable, fallback once. status=15, rangeStart=100, rangeEnd=149, sourceUrl=" +
                               m_package.at("packageUrl").get<std::string>());
    }
  EXPECT_EQ(fallbacks, 1);
  EXPECT_EQ(PackageRanges(), (std::vector<std::string>{"bytes=100-149", ""}));
  EXPECT_EQ(Read(PackagePath("r4")), content);
}

TEST_F(PackageDownloadTest, FaultsOfTheService) {
  const std::string content = Content(500);
  struct Case {
    const char* brand;
    json rules;
    const char* logged;
    std::size_t requests;
  } cases[] = {
      // A cut reply and a corrupted fragment are fetched again.
      {"e1", json::array({{{"path", "/update/d/p.bin"}, {"kind", "truncate"}, {"truncateAfter", 40}, {"skip", 1}, {"times", 1}}}),
       "Retry download... 100 - 199 due to download error", 6},
      {"e2", json::array({{{"path", "/update/d/p.bin"}, {"kind", "corrupt"}, {"offset", 10}, {"skip", 2}, {"times", 1}}}),
       "download setup section hash mismatch, expected: ", 6},
      // Two failures, a success, two more: each success resets the count.
      {"e3", json::array({{{"path", "/update/d/p.bin"}, {"kind", "error"}, {"status", 503}, {"times", 2}},
                          {{"path", "/update/d/p.bin"}, {"kind", "error"}, {"status", 503}, {"skip", 1}, {"times", 2}}}),
       "Retry download... 100 - 199 due to download error", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    Publish(content, {{"fragmentSize", 100}});
    Faults(c.rules);
    RunResult run = Run(Params(c.brand));
    ExpectDownloadedButRefused(run);
    EXPECT_TRUE(run.Logged(c.logged)) << run.output;
    EXPECT_EQ(PackageRanges().size(), c.requests);
    ExpectOneRequestAtATime();
    EXPECT_EQ(Read(PackagePath(c.brand)), content);
    m_server.Control("DELETE", "/control/update/faults");
  }
}

TEST_F(PackageDownloadTest, AFragmentThatFailsForGoodKeepsTheWholeOnesForTheNextRun) {
  const std::string content = Content(500);
  Publish(content, {{"fragmentSize", 100}});
  // Fragment 3 of 5 fails its first attempt and its three retries.
  Faults(json::array({{{"path", "/update/d/p.bin"}, {"kind", "error"}, {"status", 500}, {"skip", 2}}}));
  RunResult first = Run(Params("k1"));
  ASSERT_FALSE(first.records.empty());
  EXPECT_TRUE(first.Logged("Retry too many times_download section failed [")) << first.output;
  EXPECT_EQ(first.records.back().install, -220004);  // no whole package to check
  EXPECT_EQ(Read(PackagePath("k1") + ".tmp"), content.substr(0, 200));
  EXPECT_EQ(PackageRanges().size(), 6u);
  ExpectOneRequestAtATime();

  m_server.Control("DELETE", "/control/update/faults");
  m_server.Control("DELETE", "/control/update/requests");
  RunResult second = Run(Params("k1"));
  ExpectDownloadedButRefused(second);
  EXPECT_EQ(PackageRanges(), (std::vector<std::string>{"bytes=200-299", "bytes=300-399", "bytes=400-499"}));
  ExpectOneRequestAtATime();
  EXPECT_EQ(Read(PackagePath("k1")), content);
}

TEST_F(PackageDownloadTest, KilledMidFragmentTheNextRunResumes) {
  const std::string content = Content(4000);
  Publish(content, {{"fragmentSize", 1000}});
  // The second fragment crawls: the run is killed while it is in flight.
  Faults(json::array({{{"path", "/update/d/p.bin"}, {"kind", "throttle"}, {"bytesPerSecond", 100}, {"skip", 1}, {"times", 1}}}));
  {
    std::filesystem::create_directories(WorkFolder("k2"));
    ::chmod((m_dir.File("tmp") + "/kelmodrive-" + std::to_string(::getuid())).c_str(), 0700);
    ::chmod(WorkFolder("k2").c_str(), 0700);
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(fd, WorkFolder("k2").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    testsupport::Child child;
    UpgraderKit kit(u"k2");
    ASSERT_TRUE(Start(child, kit, Params("k2")));
    // The resume file names the first fragment once it is on disk; the
    // second one crawls from then on.
    ASSERT_TRUE(WaitForResumeOffset(fd, WorkFolder("k2") + "/installer.resume.json", 1000));
    ::close(fd);
    child.Signal(SIGKILL);
    child.Wait(30s);
  }
  // A killed upgrader leaves its pipes' socket files behind.
  for (const std::u16string& name : {UpgraderKit::LogPipeName(u"k2"), UpgraderKit::ProgressPipeName(u"k2")})
    ::unlink(Platform::PipeSocketPath(name, true).c_str());
  EXPECT_EQ(Read(PackagePath("k2") + ".tmp"), content.substr(0, 1000));
  m_server.Control("DELETE", "/control/update/faults");
  m_server.Control("DELETE", "/control/update/requests");
  // The killed run's crawling reply may still be logged: only this run counts.
  const std::int64_t secondRun = NowMs();
  RunResult second = Run(Params("k2"));
  ExpectDownloadedButRefused(second);
  const std::vector<std::string> ranges = PackageRanges();
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.front(), "bytes=1000-1999");
  ExpectOneRequestAtATime(secondRun);
  EXPECT_EQ(Read(PackagePath("k2")), content);
}

TEST(PackagePercentTest, ShareOfTheWholePackage) {
  struct Case {
    std::int64_t downloaded, range, total, percent;
    std::int32_t expected;
  } cases[] = {{100, 50, 150, 50, 83}, {0, 100, 150, 0, 0}, {0, 150, 150, 37, 37}, {100, 50, 150, 100, 100}};
  for (const Case& c : cases) EXPECT_EQ(PackagePercent(c.downloaded, c.range, c.total, c.percent), c.expected);
}

}  // namespace
