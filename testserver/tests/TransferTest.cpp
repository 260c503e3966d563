// Uploads and downloads over real HTTPS: check-upload, PUT with a length or
// chunked, GET with and without Range, HEAD with the file hash.
#include "testserver/harness/TestServerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tstest {
namespace {

// gtest builds a new fixture object for every test, so each test has its own server and tree. A
// file that one test deletes or overwrites is back in its seeded state for the next.
class TransferTest : public ::testing::Test {
 protected:
  // pattern.bin is seeded by size alone, and RangeRequests expects its bytes to equal
  // PatternBytes(300000). A change to the size here must be carried into that test's table as
  // well.
  void SetUp() override {
    ids_ = server_.Seed(json::parse(R"({"myDrive": [
      {"name": "Docs", "children": []},
      {"name": "pattern.bin", "size": 300000},
      {"name": "empty.txt", "content": ""}]})"));
  }

  // Announces a file and returns the ticket, from which the tests take uploadUrl and fileId. The
  // parent is an id from ids_ or the word "root". A status other than 200 is recorded without
  // ending the test, so callers read the ticket's members with defaults.
  json CheckUpload(const std::string& parentId, const std::string& name, int64_t size) {
    // The time carries an offset of nine hours: 16:08:09 here is 07:08:09 UTC. A server that
    // dropped the offset would miss the modifiedTimeInMillis check by 32400000.
    json body = {{"autoCorrectName", false}, {"fileName", name}, {"fileSize", size},
                 {"modifiedTime", "2024-05-06T16:08:09.000+09:00"}, {"overwrite", true}};
    HttpReply r = server_.Api("POST", "/rl/7/v1/files/" + parentId + "?service=drive&clientMode=mount", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json();
  }

  // Sends the body to a ticket's uploadUrl, with the cookie and client key set by hand.
  HttpReply Put(const std::string& uploadUrl, const std::string& data, bool chunked) {
    HttpRequest req;
    req.method = "PUT";
    // The extra parameters are joined with '&', so uploadUrl must already contain a query.
    req.url = uploadUrl + "&writeMode=overwrite&clientMode=mount";
    req.body = data;
    // Set for empty data too: zero.bin is a PUT with a body of zero bytes, not a request without
    // one.
    req.hasBody = true;
    req.chunked = chunked;
    req.headers = {std::string("Cookie: ") + TestServer::kCookie, "User-Agent: KelmoDriveTest/1.0",
                   std::string("x-addon-client-key: ") + TestServer::kClientKey};
    return server_.Raw(req);
  }

  // Serves plain downloads, ranges and HEAD alike. As in Put, the url must already have a query
  // for the '&' to extend.
  HttpReply Get(const std::string& url, const std::string& range = "", const std::string& method = "GET") {
    HttpRequest req;
    req.method = method;
    req.url = url + "&clientMode=mount";
    req.headers = {std::string("Cookie: ") + TestServer::kCookie, "User-Agent: KelmoDriveTest/1.0",
                   std::string("x-addon-client-key: ") + TestServer::kClientKey};
    // An empty range leaves the header out altogether, which is how the first row of RangeRequests
    // asks for the whole file.
    if (!range.empty()) req.headers.push_back("Range: " + range);
    return server_.Raw(req);
  }

  // Asks for the item's details and takes the download address from them, so the item must still
  // exist at the time of the call.
  std::string DownloadUrl(const std::string& id) {
    HttpReply r = server_.Api("GET", "/rl/7/v1/files/" + id + "?service=drive");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json().value("downloadUrl", "");
  }

  TestServer server_;
  // Item ids by path, such as "/my/Docs". Reading a path that was not seeded through operator[]
  // adds an empty id instead of failing, so a mistyped path shows up only in the server's answer.
  std::map<std::string, std::string> ids_;
};

// Follows each file through announcement, upload, item details, download and HEAD.
TEST_F(TransferTest, UploadThenDownloadReturnsTheSameBytes) {
  struct Case {
    const char* name;
    size_t size;
    bool chunked;
  };
  // One file of 1048576 bytes is sent with a length, one of 300001 bytes in chunks, and one is
  // empty.
  for (const Case& c : {Case{"one.bin", 1 << 20, false}, Case{"chunked.bin", 300001, true}, Case{"zero.bin", 0, false}}) {
    SCOPED_TRACE(c.name);
    std::string data = RandomContent(c.size);
    json ticket = CheckUpload(ids_["/my/Docs"], c.name, int64_t(c.size));
    std::string url = ticket.value("uploadUrl", "");
    // Put and Get only append to a query, so a ticket without one has to stop the test here.
    ASSERT_NE(url.find('?'), std::string::npos) << url;
    HttpReply put = Put(url, data, c.chunked);
    ASSERT_EQ(put.status, 200) << put.body;
    json reply = put.Json();
    // The id is already given out at the check-upload and must be the one the finished upload
    // reports.
    EXPECT_EQ(reply.value("fileId", ""), ticket.value("fileId", ""));
    // With -1 as the default a missing member fails for zero.bin too, where 0 is the right answer.
    EXPECT_EQ(reply.value("resourceSize", -1), int64_t(c.size));
    EXPECT_EQ(reply.value("streamLength", -1), int64_t(c.size));

    HttpReply item = server_.Api("GET", "/rl/7/v1/files/" + ticket.value("fileId", "") + "?service=drive");
    ASSERT_EQ(item.status, 200) << item.body;
    EXPECT_EQ(item.Json().value("fileSize", -1), int64_t(c.size));
    // The modification time of the check-upload request: 2024-05-06 07:08:09 UTC.
    EXPECT_EQ(item.Json().value("modifiedTimeInMillis", int64_t(0)), int64_t(1714979289000));

    HttpReply got = Get(item.Json().value("downloadUrl", ""));
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body.size(), data.size());
    // Compared as a bool so that a mismatch does not print both bodies, up to a megabyte each.
    EXPECT_TRUE(got.body == data);

    HttpReply head = Get(item.Json().value("downloadUrl", ""), "", "HEAD");
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["x-storage-hash"], "SHA1_" + Sha1Hex(data));
    // HEAD brings no body, yet its length must be that of the whole file.
    EXPECT_EQ(head.headers["content-length"], std::to_string(c.size));
  }
}

// Replaces a seeded file of 300000 bytes by one of 5, then tries the same ticket a second time.
TEST_F(TransferTest, UploadOverAnExistingFileKeepsItsIdAndUploadTicketsAreSingleUse) {
  json first = CheckUpload("root", "pattern.bin", 5);
  EXPECT_EQ(first.value("fileId", ""), ids_["/my/pattern.bin"]);
  ASSERT_EQ(Put(first.value("uploadUrl", ""), "12345", false).status, 200);
  // The request is the same as the one just accepted, so the 404 comes from the ticket being used
  // up and not from the data.
  HttpReply again = Put(first.value("uploadUrl", ""), "12345", false);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.Json().value("code", ""), "NOT_FOUND");
  // Reads the stored bytes by path through the control API, without going through a download URL.
  HttpReply file = server_.ControlRaw("GET", "/control/file?path=/my/pattern.bin", "");
  EXPECT_EQ(file.body, "12345");
}

// Ten bytes are announced and seven sent. The refusal must also leave no item behind, which the
// lookup by path checks.
TEST_F(TransferTest, BodyOfAnotherSizeThanAnnouncedIsRefused) {
  json ticket = CheckUpload(ids_["/my/Docs"], "short.bin", 10);
  HttpReply put = Put(ticket.value("uploadUrl", ""), "only7by", false);
  EXPECT_EQ(put.status, 400);
  EXPECT_EQ(put.Json().value("code", ""), "FILE_INCOMPLETE");
  EXPECT_EQ(server_.Api("GET", "/rl/7/v1/files?filePath=%2FDocs%2Fshort.bin&service=drive").status, 404);

  // A partial upload of a size not known yet announces -1 and sends chunks.
  json open = CheckUpload(ids_["/my/Docs"], "growing.bin", -1);
  HttpReply put2 = Put(open.value("uploadUrl", ""), "only7by", true);
  EXPECT_EQ(put2.status, 200) << put2.body;
  // The size has to come from the bytes received: 7, neither the announced -1 nor the default for
  // a missing member.
  EXPECT_EQ(put2.Json().value("resourceSize", -1), 7);
}

// Each row gives a Range header, the status, and the slice of the pattern expected back.
TEST_F(TransferTest, RangeRequests) {
  const std::string all = PatternBytes(300000);
  std::string url = DownloadUrl(ids_["/my/pattern.bin"]);
  struct Case {
    const char* range;
    int status;
    int64_t from, to;  // expected bytes, inclusive
    const char* contentRange;
  };
  // The file's last byte is 299999. "bytes=-5" means the last five bytes, so it starts at 300000 -
  // 5 = 299995, and an end past the file, as in 299999-400000, is cut to the last byte. Only a
  // start at or beyond 300000 gives 416.
  const Case cases[] = {
      {"", 200, 0, 299999, ""},
      {"bytes=0-99", 206, 0, 99, "bytes 0-99/300000"},
      {"bytes=100-199", 206, 100, 199, "bytes 100-199/300000"},
      {"bytes=299990-", 206, 299990, 299999, "bytes 299990-299999/300000"},
      {"bytes=-5", 206, 299995, 299999, "bytes 299995-299999/300000"},
      {"bytes=299999-400000", 206, 299999, 299999, "bytes 299999-299999/300000"},
      {"bytes=300000-", 416, 0, -1, "bytes */300000"},
      {"bytes=400000-400010", 416, 0, -1, "bytes */300000"},
      // Ranges that cannot be read are ignored, as HTTP allows.
      {"bytes=5-2", 200, 0, 299999, ""},
      {"bytes=abc", 200, 0, 299999, ""},
      {"items=0-5", 200, 0, 299999, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    HttpReply r = Get(url, c.range);
    ASSERT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["content-range"], c.contentRange);
    // A refused range answers with a JSON error and not with file bytes, so the row's from and to
    // are not used.
    if (c.status == 416) {
      EXPECT_EQ(r.Json().value("code", "").empty(), false);
      continue;
    }
    // Both ends are inclusive, hence the + 1: 100-199 is 100 bytes.
    ASSERT_EQ(int64_t(r.body.size()), c.to - c.from + 1);
    EXPECT_TRUE(r.body == all.substr(size_t(c.from), size_t(c.to - c.from + 1)));
  }
  std::string empty = DownloadUrl(ids_["/my/empty.txt"]);
  EXPECT_EQ(Get(empty).status, 200);
  EXPECT_EQ(Get(empty).body, "");
  // In a file of no bytes even offset 0 lies past the end, just as 300000 does in pattern.bin.
  EXPECT_EQ(Get(empty, "bytes=0-").status, 416);
}

TEST_F(TransferTest, DownloadOfAnAbsentOrFolderItemAnswersWithAnErrorBody) {
  // Fetched before the deletion, because the address comes from the live item's details.
  std::string url = DownloadUrl(ids_["/my/pattern.bin"]);
  ASSERT_EQ(server_.Api("DELETE", "/rl/7/v1/files/" + ids_["/my/pattern.bin"] + "?service=drive").status, 200);
  HttpReply gone = Get(url);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.Json().value("code", ""), "NOT_FOUND");
  EXPECT_FALSE(gone.Json().value("description", "").empty());
}

}  // namespace
}  // namespace tstest

namespace tstest {
namespace {

// Several clients at once: uploads, downloads and listings interleave
// without a lost or mixed-up file.
TEST(ConcurrentTransfers, ParallelUploadsAndDownloadsKeepEveryFileIntact) {
  TestServer server;
  auto ids = server.Seed(json::parse(R"({"myDrive": [{"name": "Up", "children": []}, {"name": "seed.bin", "size": 500000}]})"));
  const int kThreads = 8;
  std::vector<std::thread> threads;
  // One slot for each thread, sized before any starts, so the threads write without a lock and the
  // vector never moves.
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is taken by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      std::string data = RandomContent(100000 + size_t(t) * 1000);
      // The first byte is the thread's number, so no two files are equal and a mix-up between them
      // is noticed.
      data[0] = char(t);
      std::string name = "file" + std::to_string(t) + ".bin";
      json body = {{"autoCorrectName", false}, {"fileName", name}, {"fileSize", data.size()},
                   {"modifiedTime", "2024-01-01T00:00:00Z"}, {"overwrite", true}};
      HttpReply check = server.Api("POST", "/rl/7/v1/files/" + ids["/my/Up"] + "?service=drive", body.dump());
      if (check.status != 200) return void(errors[t] = "check-upload " + check.body);
      HttpRequest put;
      put.method = "PUT";
      put.url = check.Json().value("uploadUrl", "") + "&writeMode=overwrite";
      put.body = data;
      put.hasBody = true;
      // Threads 1, 3, 5 and 7 send chunks while the even ones send a length, so both kinds of
      // upload overlap.
      put.chunked = t % 2 == 1;
      put.headers = {std::string("Cookie: ") + TestServer::kCookie};
      HttpReply up = server.Raw(put);
      if (up.status != 200) return void(errors[t] = "put " + up.body);
      HttpReply item = server.Api("GET", "/rl/7/v1/files/" + up.Json().value("fileId", "") + "?service=drive");
      HttpRequest get;
      get.url = item.Json().value("downloadUrl", "");
      get.headers = put.headers;
      if (server.Raw(get).body != data) errors[t] = "download differs";
      // All threads also read the same seeded file while the uploads go on.
      get.url = server.Api("GET", "/rl/7/v1/files/" + ids["/my/seed.bin"] + "?service=drive").Json().value("downloadUrl", "");
      if (server.Raw(get).body != PatternBytes(500000)) errors[t] = "seeded download differs";
    });
  }
  // The slots may be read only after every thread has ended.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
  // The count of 100 is well above the eight files, so one listing can hold them all.
  HttpReply list = server.Api("GET", "/rl/7/v1/files?parentFileId=" + ids["/my/Up"] + "&count=100&service=drive");
  EXPECT_EQ(list.Json()["files"].size(), size_t(kThreads));
}

TEST_F(TransferTest, AHeldUploadIsStoredButAnsweredOnlyOnceReleased) {
  const std::string data = RandomContent(5000);
  json ticket = CheckUpload(ids_["/my/Docs"], "held.bin", int64_t(data.size()));
  // The rule applies once, to a PUT on /upload, so the control requests and the later checks are
  // not held.
  server_.Control("PUT", "/control/faults", {{"rules", {{{"path", "/upload"}, {"method", "PUT"}, {"kind", "hold"}, {"times", 1}}}}});
  HttpReply put;
  // Written by the client thread and read here while it runs, hence atomic. put is a plain object
  // and may be read only after the join.
  std::atomic<bool> answered{false};
  std::thread client([&] {
    put = Put(ticket.value("uploadUrl", ""), data, false);
    answered = true;
  });
  // The client thread may not have reached the server yet; the test counts on this call to answer
  // once one request is held.
  const json held = server_.Control("GET", "/control/held?atLeast=1");
  ASSERT_EQ(held.size(), 1u) << held.dump();
  EXPECT_EQ(held[0].value("method", ""), "PUT");
  EXPECT_EQ(held[0].value("path", ""), "/upload");
  // The body was read and stored; the reply waits.
  HttpReply file = server_.ControlRaw("GET", "/control/file?path=/my/Docs/held.bin", "");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, data);
  // Has to be checked before the release, after which the reply may arrive at any moment.
  EXPECT_FALSE(answered) << "no reply yet";
  EXPECT_EQ(server_.Control("POST", "/control/release", json::object()).value("released", -1), 1);
  client.join();
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(server_.Control("GET", "/control/held").size(), 0u);
  // No request is held any more, so an unknown id releases none and is not an error.
  EXPECT_EQ(server_.Control("POST", "/control/release", {{"id", 99}}).value("released", -1), 0);
}

}  // namespace
}  // namespace tstest
