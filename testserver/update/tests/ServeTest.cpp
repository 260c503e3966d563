// Serving documents and packages: byte ranges, HEAD, and the per-channel reply
// settings (redirect, Set-Cookie, chunked replies, a fixed Date).
#include "testserver/update/tests/UpdateFixture.h"

namespace tstest {
namespace {

// Every test starts with a 1000-byte package on channel "stable", whose settings are untouched
// until a test changes them.
class ServeTest : public UpdateTest {
 protected:
  void SetUp() override {
    published_ = Publish({{"channel", "stable"}, {"package", {{"name", "setup.bin"}, {"size", 1000}}}});
    url_ = published_.value("packageUrl", "");
  }

  // The whole publish reply, kept because the HEAD test needs its metadata URL and its copy of the
  // document.
  json published_;
  std::string url_;
};

TEST_F(ServeTest, RangesOfAPackage) {
  const std::string all = PatternBytes(1000);
  struct Case {
    const char* range;
    int status;
    int64_t from, to;  // the bytes expected, both ends included
    const char* contentRange;
  };
  // The last byte is number 999, so a range starting at 1000 lies wholly outside and gets 416 with
  // the total size alone. Its 0 and -1 are placeholders, as no bytes are compared. The empty range
  // stands for a request without a Range header.
  const Case cases[] = {
      {"bytes=0-99", 206, 0, 99, "bytes 0-99/1000"},
      {"bytes=100-149", 206, 100, 149, "bytes 100-149/1000"},
      {"bytes=999-999", 206, 999, 999, "bytes 999-999/1000"},
      {"bytes=600-", 206, 600, 999, "bytes 600-999/1000"},
      {"bytes=1000-1099", 416, 0, -1, "bytes */1000"},
      {"", 200, 0, 999, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    HttpReply r = *c.range ? Range(url_, c.range) : Get(url_);
    ASSERT_EQ(r.status, c.status) << r.body;
    // The plain 200 reply must have no Content-Range value, hence the empty string in its row.
    EXPECT_EQ(r.headers["content-range"], c.contentRange);
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_FALSE(r.headers["date"].empty());
    if (c.status == 416) continue;
    // Both ends are included, so the length needs the extra one: 100 to 149 is 50 bytes.
    std::string want = all.substr(size_t(c.from), size_t(c.to - c.from + 1));
    EXPECT_EQ(r.headers["content-length"], std::to_string(want.size()));
    EXPECT_TRUE(r.body == want);
  }
}

TEST_F(ServeTest, HeadAnswersTheLengthWithoutABody) {
  HttpReply head = Get(url_, {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_EQ(head.headers["accept-ranges"], "bytes");
  EXPECT_TRUE(head.body.empty());

  HttpReply doc = Get(published_.value("metadataUrl", ""), {}, "HEAD");
  EXPECT_EQ(doc.status, 200);
  // The served document must be as long as the compact dump of the published one, so this check
  // depends on the server using the same JSON formatting.
  EXPECT_EQ(doc.headers["content-length"], std::to_string(published_["document"].dump().size()));
}

TEST_F(ServeTest, UnknownChannelsFilesAndMethodsAreRefused) {
  EXPECT_EQ(Get(server_.UpdateBase() + "/update/beta/setup.bin").status, 404);
  EXPECT_EQ(Get(server_.UpdateBase() + "/update/stable/other.bin").status, 404);
  // A path that continues below an existing package must not fall back to that package.
  EXPECT_EQ(Get(server_.UpdateBase() + "/update/stable/setup.bin/more").status, 404);
  HttpReply del = Get(url_, {}, "DELETE");
  EXPECT_EQ(del.status, 405);
  EXPECT_EQ(del.headers["allow"], "GET, HEAD");
}

TEST_F(ServeTest, ChannelSettingsShapeTheReplies) {
  const std::string target = "https://localhost:" + std::to_string(server_.UpdatePort()) + "/update/stable/";
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  // Three channels with separate settings: "moved" and "fixed" only redirect, and both point to
  // the package on "stable", which is set to chunked replies and a fixed date.
  Channel({{"channel", "moved"}, {"redirect", target}, {"setCookies", {"a=1; Path=/", "b=2; Secure"}}});
  Channel({{"channel", "fixed"}, {"redirect", target + "setup.bin"}});
  Channel({{"channel", "stable"}, {"chunked", true}, {"date", date}});

  // A redirect base ending in "/" gets the name; another address is used as it stands.
  HttpReply moved = Get(server_.UpdateBase() + "/update/moved/setup.bin");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.headers["location"], target + "setup.bin");
  std::vector<std::string> cookies;
  // The two cookies share one header name, so they are gathered from the list of header lines,
  // which keeps them apart and in order.
  for (const auto& [name, value] : moved.headerLines)
    if (name == "Set-Cookie") cookies.push_back(value);
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; Path=/", "b=2; Secure"}));
  EXPECT_EQ(Get(server_.UpdateBase() + "/update/fixed/anything").headers["location"], target + "setup.bin");

  // The target, under another host name of the loopback, sends without a length.
  HttpReply whole = Get(moved.headers["location"]);
  ASSERT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == PatternBytes(1000));
  EXPECT_EQ(whole.headers.count("content-length"), 0u);
  EXPECT_EQ(whole.headers["transfer-encoding"], "chunked");
  EXPECT_EQ(whole.headers["date"], date);
  // Chunked replies must still honour ranges: 100 to 149 gives 50 bytes with status 206.
  HttpReply part = Range(moved.headers["location"], "bytes=100-149");
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == PatternBytes(1000).substr(100, 50));
  EXPECT_EQ(part.headers["transfer-encoding"], "chunked");

  // Settings are replaced as a whole: back to lengths and the current time.
  Channel({{"channel", "stable"}});
  HttpReply plain = Get(url_);
  EXPECT_EQ(plain.headers["content-length"], "1000");
  EXPECT_NE(plain.headers["date"], date);
}

// The line break inside the cookie would begin a header line of its own in the reply. The other
// two cases are a redirect with a file scheme and a channel name that climbs out of its folder.
TEST_F(ServeTest, ChannelSettingsThatWouldBreakAHeaderAreRefused) {
  EXPECT_EQ(server_.ControlRaw("POST", "/control/update/channel",
                               json({{"channel", "x"}, {"setCookies", {"a=1\r\nX-Evil: 1"}}}).dump())
                .status,
            400);
  EXPECT_EQ(server_.ControlRaw("POST", "/control/update/channel",
                               json({{"channel", "x"}, {"redirect", "file:///etc/passwd"}}).dump())
                .status,
            400);
  EXPECT_EQ(server_.ControlRaw("POST", "/control/update/channel", json({{"channel", "../x"}}).dump()).status, 400);
}

}  // namespace
}  // namespace tstest
