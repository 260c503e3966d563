// Faults on update paths: cut connections, a changed byte, error replies, a
// throttled body, and rules that pick the k-th request.
#include "testserver/update/tests/UpdateFixture.h"

#include <curl/curl.h>

#include <chrono>

namespace tstest {
namespace {

class FaultTest : public UpdateTest {
 protected:
  void SetUp() override {
    url_ = Publish({{"channel", "stable"}, {"package", {{"name", "setup.bin"}, {"size", kSize}}}})
               .value("packageUrl", "");
  }

  static constexpr int64_t kSize = 4000;
  const std::string path_ = "/update/stable/setup.bin";
  const std::string all_ = PatternBytes(kSize);
  std::string url_;
};

TEST_F(FaultTest, TruncateDeliversExactlyTheBytesBeforeTheCut) {
  struct Case {
    const char* range;
    int64_t after;
  };
  const Case cases[] = {{"", 1500}, {"bytes=1000-1999", 150}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " after " + std::to_string(c.after));
    Faults({{{"path", path_}, {"kind", "truncate"}, {"truncateAfter", c.after}, {"times", 1}}});
    HttpReply r = *c.range ? Range(url_, c.range) : Get(url_);
    int64_t from = *c.range ? 1000 : 0;
    EXPECT_EQ(r.curlCode, CURLE_PARTIAL_FILE);
    EXPECT_TRUE(r.body == all_.substr(size_t(from), size_t(c.after)));
    // The rule fired once; the next request is whole.
    EXPECT_TRUE(Get(url_).body == all_);
  }
}

TEST_F(FaultTest, CorruptChangesExactlyOneByteOfTheBody) {
  struct Case {
    const char* range;
    int64_t from, offset;  // offset within the body
  };
  const Case cases[] = {{"", 0, 0}, {"", 0, 3999}, {"bytes=1000-1999", 1000, 10}, {"bytes=1000-1999", 1000, 999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " at " + std::to_string(c.offset));
    Faults({{{"path", path_}, {"kind", "corrupt"}, {"offset", c.offset}}});
    HttpReply r = *c.range ? Range(url_, c.range) : Get(url_);
    ASSERT_EQ(r.curlCode, CURLE_OK);
    std::string want = *c.range ? all_.substr(1000, 1000) : all_;
    ASSERT_EQ(r.body.size(), want.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < want.size(); ++i)
      if (r.body[i] != want[i]) changed.push_back(i);
    EXPECT_EQ(changed, std::vector<size_t>{size_t(c.offset)});
  }
  // An offset past the body changes nothing.
  Faults({{{"path", path_}, {"kind", "corrupt"}, {"offset", 5000}}});
  EXPECT_TRUE(Get(url_).body == all_);
}

TEST_F(FaultTest, ErrorRepliesCarryTheirStatusAndBody) {
  Faults({{{"path", path_}, {"kind", "error"}, {"status", 503}, {"body", "busy, come back later"}, {"times", 1}},
          {{"path", "/update/stable/"}, {"match", "prefix"}, {"kind", "error"}, {"status", 502}}});
  HttpReply own = Get(url_);
  EXPECT_EQ(own.status, 503);
  EXPECT_EQ(own.body, "busy, come back later");
  HttpReply standard = Range(url_, "bytes=0-9");
  EXPECT_EQ(standard.status, 502);
  EXPECT_EQ(standard.Json().value("code", ""), "INTERNAL_SERVER_ERROR");
}

TEST_F(FaultTest, ThrottleDeliversEveryByteAtItsPace) {
  const int64_t rate = 20000;
  Faults({{{"path", path_}, {"kind", "throttle"}, {"bytesPerSecond", rate}}});
  auto start = std::chrono::steady_clock::now();
  HttpReply r = Get(url_);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.curlCode, CURLE_OK);
  EXPECT_TRUE(r.body == all_);
  // The last piece (1/50 of a second's bytes) leaves without a wait.
  EXPECT_GE(seconds, double(kSize - rate / 50) / double(rate));
}

TEST_F(FaultTest, SkipAndTimesPickTheIntendedRequests) {
  // Fragments of 1000 bytes, one request each: the rule hits the 2nd and 3rd.
  Faults({{{"path", path_}, {"kind", "error"}, {"status", 500}, {"skip", 1}, {"times", 2}}});
  std::vector<int> statuses;
  for (int k = 0; k < 4; ++k)
    statuses.push_back(Range(url_, "bytes=" + std::to_string(k * 1000) + "-" + std::to_string(k * 1000 + 999)).status);
  statuses.push_back(Get(url_).status);
  EXPECT_EQ(statuses, (std::vector<int>{206, 500, 500, 206, 200}));

  // A rule for one method leaves the others alone; a drop ends the connection.
  Faults({{{"path", path_}, {"method", "HEAD"}, {"kind", "drop"}}});
  EXPECT_EQ(Get(url_).status, 200);
  HttpReply dropped = Get(url_, {}, "HEAD");
  EXPECT_EQ(dropped.status, 0);
  EXPECT_NE(dropped.curlCode, CURLE_OK);
}

TEST_F(FaultTest, RulesOutsideTheirBoundsAreRefused) {
  const json cases[] = {
      {{"path", path_}, {"kind", "throttle"}},
      {{"path", path_}, {"kind", "throttle"}, {"bytesPerSecond", 0}},
      {{"path", path_}, {"kind", "corrupt"}, {"offset", -1}},
      {{"path", path_}, {"kind", "latency"}, {"latencyMs", 600000}},
      {{"path", path_}, {"kind", "explode"}},
  };
  for (const json& c : cases) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(server_.ControlRaw("PUT", "/control/update/faults", json({{"rules", {c}}}).dump()).status, 400);
  }
  // The drive API does not carry the update service's own kinds out.
  EXPECT_EQ(server_.ControlRaw("PUT", "/control/faults",
                               json({{"rules", {{{"path", "/x"}, {"kind", "corrupt"}, {"offset", 5}}}}}).dump())
                .status,
            400);
}

}  // namespace
}  // namespace tstest
