// Uploads stored byte for byte, and the request log with every header as sent.
#include "testserver/update/tests/UpdateFixture.h"

#include <algorithm>

namespace tstest {
namespace {

// Adds the sending side of uploads to the fixture; what was stored is read back through the
// control API.
class UploadTest : public UpdateTest {
 protected:
  // Sends one PUT to the upload path. The name goes into the URL as it is, so a caller can pass
  // percent-encoded characters.
  HttpReply Put(const std::string& name, const std::string& body, bool chunked, std::vector<std::string> headers = {}) {
    HttpRequest req;
    req.method = "PUT";
    req.url = server_.UpdateBase() + "/update/upload/" + name;
    req.body = body;
    // Set whatever the length, so that an empty upload is still sent as a request with a body.
    req.hasBody = true;
    req.chunked = chunked;
    req.headers = std::move(headers);
    return server_.Raw(req);
  }
};

TEST_F(UploadTest, UploadsAreStoredByteForByte) {
  struct Case {
    const char* name;
    size_t size;
    bool chunked;
  };
  // Covers a body with a known length, a chunked one and an empty one, which must be stored as a
  // file of size 0 rather than refused.
  const Case cases[] = {{"report.zip", 300000, false}, {"log.txt", 70001, true}, {"empty.bin", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomContent(c.size);
    HttpReply r = Put(c.name, bytes, c.chunked);
    ASSERT_EQ(r.status, 200) << r.body;
    // Comparing whole objects also fails if the reply has a member too many.
    EXPECT_EQ(r.Json(), json({{"name", c.name}, {"size", c.size}, {"md5", Md5Hex(bytes)}}));
    HttpReply stored = server_.ControlRaw("GET", std::string("/control/update/upload?name=") + c.name, "");
    EXPECT_EQ(stored.status, 200);
    EXPECT_TRUE(stored.body == bytes);
  }
  json list = server_.Control("GET", "/control/update/uploads")["uploads"];
  EXPECT_EQ(list.size(), 3u);

  // A second upload of a name replaces the first.
  ASSERT_EQ(Put("log.txt", "again", false).status, 200);
  EXPECT_EQ(server_.ControlRaw("GET", "/control/update/upload?name=log.txt", "").body, "again");
  EXPECT_EQ(server_.ControlRaw("GET", "/control/update/upload?name=none", "").status, 404);
  // Decoded, the name is "a../../b", which contains separators and must be refused.
  EXPECT_EQ(Put("a..%2F..%2Fb", "x", false).status, 400);
}

TEST_F(UploadTest, TheRequestLogShowsHeadersAsSent) {
  std::string url = Publish({{"channel", "stable"}, {"package", {{"name", "setup.bin"}, {"size", 500}}}})
                        .value("packageUrl", "");
  // Names are in mixed case on purpose, as the comparison below is case-sensitive and would notice
  // any change of spelling.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"Host", "update.kelmo.localhost:" + std::to_string(server_.UpdatePort())},
      {"User-Agent", "Refitter/1.0 (test)"},
      {"Range", "bytes=100-199"},
      {"Cookie", "SID=abc; lang=ja"},
      {"X-Request-Id", "6d1f3c1e-0000-1000-8000-00aabbccddee"},
      {"x-ocn", "17"},
      {"Device-Language", "ja-JP"},
  };
  std::vector<std::string> lines;
  for (const auto& [name, value] : sent) lines.push_back(name + ": " + value);
  // Empties the log so that the two requests below become entries 0 and 1.
  server_.Control("DELETE", "/control/update/requests");
  ASSERT_EQ(Get(url, lines).status, 206);
  // An upload that waits for "100 Continue".
  HttpReply put = Put("big.bin", RandomContent(5000), false, {"Expect: 100-continue", "Content-Type: application/zip"});
  ASSERT_EQ(put.status, 200) << put.body;

  json log = Requests(2);
  ASSERT_EQ(log.size(), 2u);
  const json& get = log[0];
  EXPECT_EQ(get.value("method", ""), "GET");
  EXPECT_EQ(get.value("path", ""), "/update/stable/setup.bin");
  EXPECT_EQ(get.value("status", 0), 206);
  // The range 100 to 199 includes both ends, which makes 100 bytes.
  EXPECT_EQ(get.value("bytesSent", -1), 100);
  for (const auto& header : sent) {
    SCOPED_TRACE(header.first);
    int found = 0;
    for (const auto& pair : get["headers"])
      if (pair[0] == header.first) {
        ++found;
        EXPECT_EQ(pair[1], header.second);
      }
    // Exactly one entry per name: curl adds Host and User-Agent by itself, and the given ones must
    // replace those instead of joining them.
    EXPECT_EQ(found, 1);
  }
  const json& upload = log[1];
  EXPECT_EQ(upload.value("method", ""), "PUT");
  EXPECT_EQ(upload.value("bodySize", -1), 5000);
  // Each logged header is an array of name and value, so the search looks for such a pair.
  EXPECT_TRUE(std::find(upload["headers"].begin(), upload["headers"].end(), json({"Expect", "100-continue"})) !=
              upload["headers"].end());
}

}  // namespace
}  // namespace tstest
