// Downloads and uploads through request files against the update service:
// working files, resume by range, ranges checked before they are written,
// the size checks and the speed limit.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>

#include "FakeHttpClock.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "WorkerFixture.h"
#include "testsupport/TempDir.h"
#include "upgrader/httpclient/RangeController.h"
#include "upgrader/httpclient/RequestFile.h"
#include "upgrader/httpclient/ResponseHeaderCallback.h"
#include "upgrader/httpclient/SpeedLimiter.h"

namespace fs = std::filesystem;

namespace {

// Long enough for three ranges of 1000 bytes; the offsets used in the tests below are chosen to
// fit it.
constexpr std::int64_t kSize = 3000;

class FileTransferTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    // The service is told only a name and a size and makes up the bytes itself, so they have to
    // equal PatternBytes of that size for the comparisons to hold.
    package_ = tstest::PatternBytes(kSize);
    server_.Control("POST", "/control/update/publish", {{"channel", "pk"}, {"package", {{"name", "pkg.bin"}, {"size", kSize}}}});
  }
  void TearDown() override {
    // The limiter is one instance for the whole process, so a limit left behind would slow down
    // the transfers of later tests.
    SpeedLimiter::Instance().SetLimitKBps(0);
    WorkerTest::TearDown();
  }

  std::string Url() const { return Base() + "/update/pk/pkg.bin"; }
  std::string Target() const { return dir_.File("pkg.bin"); }
  // The bytes of a download collect under this name, and the target appears only when the transfer
  // has succeeded. Tests write this file beforehand to play an earlier, unfinished download.
  std::string Working() const { return Target() + ".tmp"; }
  std::shared_ptr<HttpHead> Download(bool resume = false) {
    auto head = Head(Url());
    head->downloadFile = Target();
    head->resume = resume;
    return head;
  }
  // The Range header of each logged request of the package ("" for none).
  std::vector<std::string> Ranges(std::size_t atLeast) {
    // Only requests for the package count, in the order of the log. One without a Range header
    // still adds an entry, so the length of the result is also the number of attempts.
    std::vector<std::string> ranges;
    for (const auto& entry : Requests(atLeast)) {
      if (entry["path"] != "/update/pk/pkg.bin") continue;
      std::string range;
      for (const auto& pair : entry["headers"]) {
        if (pair[0] == "Range") range = pair[1];
      }
      ranges.push_back(range);
    }
    return ranges;
  }
  // Takes its rule by value because it adds the package's path, which keeps the fault away from
  // other requests.
  void Fault(tstest::json rule) {
    rule["path"] = "/update/pk/pkg.bin";
    Faults(tstest::json::array({rule}));
  }
  // A range of the package whose bytes are checked against the package.
  std::shared_ptr<RangeController> Range(std::uint64_t start, std::uint64_t end) {
    // Both ends of a range are inclusive, hence the + 1 in the length. The check captures the
    // fixture, so the controller must not be used after the test. It notes the size of the working
    // file at the moment it runs, which shows whether anything was written before.
    return std::make_shared<RangeController>(
        start, end, [this](const std::shared_ptr<RequestFile>& file, const std::shared_ptr<RangeController>& range) {
          seenFileSize_ = file->GetWorkingFileSize();
          return range->buffer == package_.substr(range->start, range->end - range->start + 1);
        });
  }

  testsupport::TempDir dir_{"kd-download"};
  std::string package_;
  // Stays -1 until a range check has run, so it cannot be mistaken for an empty file.
  std::int64_t seenFileSize_ = -1;
};

TEST_F(FileTransferTest, ADownloadMovesItsWorkingFileIntoPlace) {
  auto handler = std::make_shared<RecordingHandler>();
  auto worker = Run(Download(), handler);
  ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
  EXPECT_TRUE(testsupport::ReadFile(Target()) == package_);
  EXPECT_FALSE(fs::exists(Working()));
  EXPECT_EQ(Ranges(1), std::vector<std::string>{""});
  // Every attempt of a file transfer logs its one cost line.
  ASSERT_FALSE(handler->logs.empty());
  // Searching backwards from position 0 can match only at the start, so this asks whether the line
  // begins with the text.
  EXPECT_EQ(handler->logs.back().rfind("File " + Target() + " connection cost ", 0), 0u) << handler->logs.back();
  EXPECT_NE(handler->logs.back().find(" microsecond, download cost "), std::string::npos);
}

// The offset is the size of the working file: 600 bytes there ask for "bytes=600-" and the
// remaining 2400 are added. An empty file has nothing to resume and sends no Range header, just as
// when no file exists.
TEST_F(FileTransferTest, AResumedDownloadAsksForTheRestOfItsWorkingFile) {
  struct Case {
    const char* name;
    std::int64_t present;  // bytes of the package already in the working file; -1: no file
    bool callerHook;       // the caller's own header hook, which learns no length
    bool windowsForm;      // the target named as the program names paths ("C:\\…")
    std::string range;
  };
  const Case cases[] = {{"600 bytes there", 600, false, false, "bytes=600-"},
                        {"600 bytes and the caller's hook", 600, true, false, "bytes=600-"},
                        {"600 bytes, Windows-form path", 600, false, true, "bytes=600-"},
                        {"no working file", -1, false, false, ""},
                        {"empty working file", 0, false, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the service's request log, so that Ranges sees only the request of this round.
    server_.Control("DELETE", "/control/update/requests");
    fs::remove(Target());
    fs::remove(Working());
    if (c.present >= 0) ASSERT_TRUE(testsupport::WriteFile(Working(), package_.substr(0, c.present)));
    auto head = Download(true);
    if (c.callerHook) head->headerCallback = std::make_shared<ResponseHeaderCallback>(nullptr, false);
    // The path is given in the other form here but looked for under its native name below, so the
    // client has to map it back before it opens the file.
    if (c.windowsForm) head->downloadFile = Platform::Utf16ToUtf8(Platform::FromNativePath(Target()));
    auto worker = Run(head);
    ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
    // Turns the -1 that marks a case without a file into the offset 0.
    EXPECT_EQ(worker->GetResumeOffset(), std::max<std::int64_t>(c.present, 0));
    EXPECT_EQ(Ranges(1), std::vector<std::string>{c.range});
    EXPECT_TRUE(testsupport::ReadFile(Target()) == package_);
  }
}

// The first attempt ends after 1234 of 3000 bytes. With resume, the second asks for "bytes=1234-"
// and adds the other 1766. Without it, the second asks for everything, and the 1234 bytes from
// before must be thrown away, or they would stand in the file twice.
TEST_F(FileTransferTest, ARetryAfterACutResumesOrStartsOver) {
  FakeHttpClock clock;  // the pause before the retry takes no time
  struct Case {
    bool resume;
    std::vector<std::string> ranges;
  };
  for (const Case& c : {Case{true, {"", "bytes=1234-"}}, Case{false, {"", ""}}}) {
    SCOPED_TRACE(c.resume);
    server_.Control("DELETE", "/control/update/requests");
    fs::remove(Target());
    Fault({{"kind", "truncate"}, {"truncateAfter", 1234}, {"times", 1}});
    auto worker = Run(Download(c.resume));
    ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
    EXPECT_EQ(Ranges(2), c.ranges);
    // Neither attempt's bytes are doubled.
    EXPECT_TRUE(testsupport::ReadFile(Target()) == package_);
  }
}

// A cut-off download leaves its 1000 bytes for a later resume. In the other case the working file
// already holds all 3000 bytes, so the request starts past the end and gets a 416; the file is
// then deleted, since asking again from the same offset would end the same way.
TEST_F(FileTransferTest, AFailedResumableDownloadKeepsItsFileAndAnUnsatisfiableRangeDeletesIt) {
  struct Case {
    const char* name;
    std::int64_t present;
    tstest::json fault;
    RequestStatus status;
    bool workingStays;
  };
  const Case cases[] = {
      {"cut short", 0, {{"kind", "truncate"}, {"truncateAfter", 1000}}, RequestStatus::Failed, true},
      {"past the end", kSize, nullptr, RequestStatus::RangeNotSatisfiable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testsupport::WriteFile(Working(), package_.substr(0, c.present)));
    if (!c.fault.is_null()) Fault(c.fault);
    auto head = Download(true);
    // Without a retry, the status and the file are those of the first attempt.
    head->retryEnabled = false;
    auto worker = Run(head);
    EXPECT_EQ(worker->GetStatus(), c.status) << worker->GetErrorText();
    EXPECT_EQ(fs::exists(Working()), c.workingStays);
    if (c.workingStays) EXPECT_TRUE(testsupport::ReadFile(Working()) == package_.substr(0, 1000));
    EXPECT_FALSE(fs::exists(Target()));
    // Takes the truncation away again, so that the next case meets the service without it.
    Faults(tstest::json::array());
  }
}

TEST_F(FileTransferTest, AnUnsatisfiableRangeWhoseLengthIsTheOffsetCompletesAFullFile) {
  // A package as long as the service's 416 reply: resuming it when complete
  // gets a 416 announcing exactly the offset.
  const tstest::HttpReply refused = server_.Raw({.url = Url(), .headers = {"Range: bytes=99999-"}});
  ASSERT_EQ(refused.status, 416);
  // If the refusal is N bytes long, the package is made N bytes long too. Resuming a complete file
  // then asks from offset N and gets a 416 with length N, which counts as complete. With the extra
  // "x" the offset is N + 1, the lengths differ, and the file is deleted.
  const std::string exact = tstest::PatternBytes(static_cast<std::int64_t>(refused.body.size()));
  server_.Control("POST", "/control/update/publish",
                  {{"channel", "pk"}, {"package", {{"name", "pkg.bin"}, {"contentBase64", tstest::Base64(exact)}}}});
  struct Case {
    const char* name;
    std::string present;
    RequestStatus status;
  };
  const Case cases[] = {{"complete", exact, RequestStatus::Succeeded},
                        {"longer", exact + "x", RequestStatus::RangeNotSatisfiable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Target());
    ASSERT_TRUE(testsupport::WriteFile(Working(), c.present));
    auto head = Download(true);
    head->retryEnabled = false;
    auto worker = Run(head);
    EXPECT_EQ(worker->GetStatus(), c.status) << worker->GetErrorText();
    // The 416's own body is not part of the file.
    if (c.status == RequestStatus::Succeeded) EXPECT_TRUE(testsupport::ReadFile(Target()) == c.present);
    EXPECT_FALSE(fs::exists(Working()));
  }
}

TEST_F(FileTransferTest, AChunkedReplyWithoutLengthCompletes) {
  server_.Control("POST", "/control/update/channel", {{"channel", "pk"}, {"chunked", true}});
  auto worker = Run(Download());
  ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
  // A chunked reply has no Content-Length, so there is no total to compare with and the download
  // must not be judged short for that.
  EXPECT_EQ(worker->GetContentLength(), 0);  // no length: unknown, nothing thrown
  EXPECT_TRUE(testsupport::ReadFile(Target()) == package_);
}

// A time-out reported by libcurl is weighed against the bytes that arrived: all 3000 make a
// success, while 1000 make the download incomplete. As resume is off, the partial working file
// does not stay.
TEST_F(FileTransferTest, ATimeOutAfterEveryByteSucceedsAndOneBeforeIsIncomplete) {
  struct Case {
    const char* name;
    tstest::json fault;
    RequestStatus status;
  };
  const Case cases[] = {
      {"every byte", nullptr, RequestStatus::Succeeded},
      {"cut short", {{"kind", "truncate"}, {"truncateAfter", 1000}}, RequestStatus::Incomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults(tstest::json::array());
    if (!c.fault.is_null()) Fault(c.fault);
    fs::remove(Target());
    // The transfer runs on the worker's handle; libcurl's time-out code is
    // what the mapping then sees.
    auto worker = RequestThread::Create(manager_, Download(), nullptr, nullptr, 0, true);
    ASSERT_TRUE(worker->Prepare());
    // The transfer's own result is ignored, because the next line passes a time-out in its place.
    curl_easy_perform(worker->GetHandle());
    worker->CheckResult(CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(worker->GetStatus(), c.status) << worker->GetErrorText();
    EXPECT_EQ(fs::exists(Target()) && testsupport::ReadFile(Target()) == package_, c.status == RequestStatus::Succeeded);
    EXPECT_FALSE(fs::exists(Working()));
  }
}

// Bytes 1000 to 1999 are added to the 1000 already there. Nothing defers the finish, so the file
// moves to its target with 2000 bytes although the package has 3000.
TEST_F(FileTransferTest, AFragmentIsBufferedCheckedAndWrittenInOnePiece) {
  ASSERT_TRUE(testsupport::WriteFile(Working(), package_.substr(0, 1000)));
  auto head = Download(true);
  head->rangeController = Range(1000, 1999);
  auto worker = Run(head);
  ASSERT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
  EXPECT_EQ(Ranges(1), std::vector<std::string>{"bytes=1000-1999"});
  EXPECT_EQ(seenFileSize_, 1000);  // nothing of the fragment was written before the check
  EXPECT_TRUE(testsupport::ReadFile(Target()) == package_.substr(0, 2000));
}

TEST_F(FileTransferTest, AFragmentThatFailsItsCheckOrArrivesShortWritesNothing) {
  FakeHttpClock clock;  // a write error is transient: its pause takes no time
  struct Case {
    const char* name;
    std::uint64_t start, end;
    tstest::json fault;
    RequestStatus status;
    bool failed;
  };
  // The first range arrives whole but with one byte altered, so its check refuses it. The second
  // runs from 2500 to 3499 in a package that ends at 2999: only 500 of its 1000 bytes can come,
  // and it ends as incomplete without being marked as failed.
  const Case cases[] = {
      {"a changed byte", 1000, 1999, {{"kind", "corrupt"}, {"offset", 10}}, RequestStatus::Failed, true},
      {"a short 206", 2500, 3499, nullptr, RequestStatus::Incomplete, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults(tstest::json::array());
    if (!c.fault.is_null()) Fault(c.fault);
    server_.Control("DELETE", "/control/update/requests");
    auto shared = std::make_shared<RequestFile>(true, "", true);
    auto head = Download(true);
    head->rangeController = Range(c.start, c.end);
    head->rangeController->file = shared;
    shared->deferFinish = true;  // the fragment's owner keeps the file
    // The working file ends where the range begins, so its unchanged size afterwards proves that
    // no byte of the fragment was written.
    ASSERT_TRUE(testsupport::WriteFile(Working(), package_.substr(0, c.start)));
    auto worker = Run(head);
    EXPECT_EQ(worker->GetStatus(), c.status) << worker->GetErrorText();
    EXPECT_EQ(head->rangeController->failed, c.failed);
    EXPECT_EQ(Ranges(1).size(), 1u);  // not retried here
    EXPECT_TRUE(testsupport::ReadFile(Working()) == package_.substr(0, c.start));
    if (c.status == RequestStatus::Incomplete) {
      // 1000 bytes were wanted and 500 came, which leaves 500: the two numbers agree by chance of
      // the chosen range.
      EXPECT_EQ(worker->GetErrorText().rfind("File is not downloaded: remain size[500], received size[500]", 0), 0u)
          << worker->GetErrorText();
    }
  }
}

// Three heads share one file object, which has to outlive each request. An error in the middle
// must neither close the file nor add to it, because the ranges that follow go on writing where
// the first one stopped.
TEST_F(FileTransferTest, AServerErrorOnTheSecondOfThreeRangesLeavesTheSharedFileOpen) {
  auto shared = std::make_shared<RequestFile>(true, "", false);
  // Builds the request for the 1000 bytes from start. The check runs before the file is finished,
  // so it can still decide about that: the finish is deferred for 0-999 and 1000-1999 and allowed
  // for 2000-2999, whose end is kSize - 1.
  auto fragment = [&](std::uint64_t start) {
    auto head = Download(true);
    head->rangeController = std::make_shared<RangeController>(
        start, start + 999, [this](const std::shared_ptr<RequestFile>& file, const std::shared_ptr<RangeController>& range) {
          // As the fragment owner does: only the last range finishes the file.
          file->deferFinish = range->end != kSize - 1;
          return range->buffer == package_.substr(range->start, 1000);
        });
    head->rangeController->file = shared;
    return head;
  };
  // Lets the first request through and answers the second with a 503 once; the repeat of the
  // second range and the third range are served normally.
  Fault({{"kind", "error"}, {"status", 503}, {"body", "busy now"}, {"skip", 1}, {"times", 1}});
  ASSERT_EQ(Run(fragment(0))->GetStatus(), RequestStatus::Succeeded);
  auto second = Run(fragment(1000));
  EXPECT_EQ(second->GetStatus(), RequestStatus::Failed);
  // The body of the error goes into the response text and not into the range's buffer or the file,
  // which still holds 1000 bytes below.
  EXPECT_EQ(second->GetResponseText(), "busy now");
  EXPECT_NE(second->GetErrorText().find(" http_code=[503], response: busy now"), std::string::npos);
  ASSERT_NE(shared->GetFile(), nullptr);  // still open for the next range
  EXPECT_TRUE(testsupport::ReadFile(Working()) == package_.substr(0, 1000));
  // The owner sends the second range again, then the third.
  ASSERT_EQ(Run(fragment(1000))->GetStatus(), RequestStatus::Succeeded);
  ASSERT_EQ(Run(fragment(2000))->GetStatus(), RequestStatus::Succeeded);
  // The last range did not defer the finish, so the file is closed and has moved to its target.
  EXPECT_EQ(shared->GetFile(), nullptr);
  EXPECT_TRUE(testsupport::ReadFile(Target()) == package_);
  EXPECT_EQ(Ranges(4), (std::vector<std::string>{"bytes=0-999", "bytes=1000-1999", "bytes=1000-1999", "bytes=2000-2999"}));
}

TEST_F(FileTransferTest, WritesWaitOnlyUnderASpeedLimit) {
  FakeHttpClock clock;
  ASSERT_EQ(Run(Download())->GetStatus(), RequestStatus::Succeeded);
  // TakeSleeps also empties the record, so the sleeps counted after the second download are its
  // own.
  EXPECT_TRUE(clock.TakeSleeps().empty());  // limit 0: no write waits
  // 1 KB/s with a full bucket of 1024 bytes: the other 1976 bytes wait.
  SpeedLimiter::Instance().SetLimitKBps(1);
  ASSERT_EQ(Run(Download())->GetStatus(), RequestStatus::Succeeded);
  std::int64_t waited = 0;
  for (std::int64_t sleep : clock.TakeSleeps()) waited += sleep;
  // 3000 - 1024 leaves 1976 bytes, which at 1024 bytes a second take 1929687 microseconds in whole
  // numbers. The 1000 taken off leave room for rounding when the wait is split over several
  // writes. The fake clock only records these sleeps.
  EXPECT_GE(waited, (kSize - 1024) * 1000000 / 1024 - 1000);
  EXPECT_TRUE(testsupport::ReadFile(Target()) == package_);
}

// The directory of the target does not exist, so opening the working file fails. The attempt must
// end there: one log line, no error passed to the handler, and no request sent.
TEST_F(FileTransferTest, APreparationThatCannotOpenItsFileFails) {
  auto handler = std::make_shared<RecordingHandler>();
  auto head = Download();
  head->downloadFile = dir_.File("missing/pkg.bin");
  auto worker = Run(head, handler, false);
  EXPECT_EQ(worker->GetStatus(), RequestStatus::PrepareFailed);
  EXPECT_EQ(handler->logs, std::vector<std::string>{"HttpClient : File prepare failed : " + head->downloadFile});
  EXPECT_TRUE(handler->errors.empty());
  EXPECT_EQ(Requests().size(), 0u);
}

// Uploads: the source arrives whole; one that grew while it was sent, or
// that cannot be opened, fails.
class GrowingSource : public RecordingHandler {
 public:
  explicit GrowingSource(std::string path) : m_path(std::move(path)) {}
  // Adds the four bytes of "more" to the source after its bytes have gone out, then records the
  // line as usual. The text it looks for stands only in the cost line of an upload.
  void Log(const std::string& text) override {
    // The attempt's cost line comes after the transfer, before its check.
    if (text.find(" upload cost ") != std::string::npos) testsupport::WriteFile(m_path, testsupport::ReadFile(m_path) + "more");
    RecordingHandler::Log(text);
  }

 private:
  std::string m_path;
};

TEST_F(FileTransferTest, AnUploadArrivesWholeOrEndsIncomplete) {
  const std::string source = dir_.File("upload.bin");
  const std::string bytes = tstest::RandomContent(70000);
  for (const bool grows : {false, true}) {
    SCOPED_TRACE(grows);
    ASSERT_TRUE(testsupport::WriteFile(source, bytes));
    // A bool becomes "0" or "1" here, so the rounds store up0.bin and up1.bin, and the second
    // cannot pass on the content of the first.
    auto head = Head(Base() + "/update/upload/up" + std::to_string(grows) + ".bin");
    head->method = HttpMethod::Put;
    head->uploadFile = source;
    // Switched on so that the check after the run shows the client turning HTTP/2 off for an
    // upload.
    head->useHttp2 = true;
    std::shared_ptr<RecordingHandler> handler =
        grows ? std::make_shared<GrowingSource>(source) : std::make_shared<RecordingHandler>();
    auto worker = Run(head, handler);
    EXPECT_FALSE(head->useHttp2);
    const tstest::HttpReply stored =
        server_.ControlRaw("GET", "/control/update/upload?name=up" + std::to_string(grows) + ".bin", "");
    EXPECT_TRUE(stored.body == bytes) << stored.body.size();  // byte for byte, as it was when sent
    if (!grows) {
      EXPECT_EQ(worker->GetStatus(), RequestStatus::Succeeded) << worker->GetErrorText();
    } else {
      EXPECT_EQ(worker->GetStatus(), RequestStatus::Incomplete);
      // The size is read again after the transfer: 70000 bytes were sent, but the source has 70004
      // by then. The service holds a full copy of the old content, and the upload still counts as
      // incomplete.
      EXPECT_EQ(worker->GetErrorText(), "File is not uploaded:Total size[70004], uploaded size[70000]");
    }
    EXPECT_TRUE(fs::exists(source));
  }
  auto head = Head(Base() + "/update/upload/none.bin");
  head->method = HttpMethod::Put;
  head->uploadFile = dir_.File("absent.bin");
  auto handler = std::make_shared<RecordingHandler>();
  EXPECT_EQ(Run(head, handler)->GetStatus(), RequestStatus::PrepareFailed);
  // The failure is told once, and under another status than the worker's own: the handler hears
  // FilePrepareFailed while the worker ends as PrepareFailed.
  ASSERT_EQ(handler->errors.size(), 1u);
  EXPECT_EQ(handler->errors[0].first, RequestStatus::FilePrepareFailed);
  EXPECT_EQ(handler->errors[0].second, "HttpClient : File prepare failed : " + head->uploadFile);
}

}  // namespace
