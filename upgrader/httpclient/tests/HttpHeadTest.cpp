/*
 * Exercises the request head as a value: what a new one holds, what a copy carries over, how its
 * key is cached and how its retry budget is spent. The retry tests work through a fake clock that
 * records each wait instead of sleeping, so waits compare as exact lists of microseconds. Taking
 * the recorded waits also empties the record, which lets a test check one scenario after another
 * on the same clock.
 */
#include <gtest/gtest.h>

#include "FakeHttpClock.h"
#include "upgrader/httpclient/HttpHead.h"

namespace {

using Sleeps = std::vector<std::int64_t>;

TEST(HttpHead, DefaultsDescribeAGetWithThreeRetries) {
  HttpHead head;
  EXPECT_EQ(head.method, HttpMethod::Get);
  EXPECT_EQ(head.retriesLeft, 3);
  EXPECT_TRUE(head.retryEnabled);
  EXPECT_TRUE(head.applyTimeouts);
  EXPECT_TRUE(head.deliverViaWindow);
  for (bool flag : {head.useCookieJar, head.useCookieEngine, head.notifyLocalAddress, head.useHttp2, head.urgent,
                    head.background, head.stopOnData, head.resume}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_EQ(head.transferTimeout, 0);
  EXPECT_EQ(head.connectTimeout, 0);
  EXPECT_EQ(head.startTime, 0);
  EXPECT_EQ(head.attemptTime, 0);
  EXPECT_EQ(head.requestId.size(), 36u);
  EXPECT_EQ(head.errorBuffer[0], '\0');
  EXPECT_FALSE(head.rangeController);
  EXPECT_FALSE(head.headerCallback);
  EXPECT_FALSE(head.postDataMask);
  EXPECT_TRUE(head.url.empty() && head.postData.empty() && head.headers.empty() && head.hostKey.empty());
  // The id belongs to the construction: a second head gets another one, while a copy keeps its
  // source's.
  EXPECT_NE(HttpHead().requestId, head.requestId);
  EXPECT_EQ(HttpHead(HttpMethod::Put).method, HttpMethod::Put);
}

TEST(HttpHead, ACopyKeepsTheIdTheKeyAndTheSharedObjects) {
  HttpHead head;
  head.url = "https://a.localhost/x";
  head.headers = "H: 1";
  const std::string key = head.GetRequestKey();
  head.retriesLeft = 1;
  head.urlMask = [](const std::string&) { return std::string("masked"); };
  std::snprintf(head.errorBuffer, sizeof head.errorBuffer, "%s", "boom");
  HttpHead copy(head);
  EXPECT_EQ(copy.requestId, head.requestId);
  EXPECT_EQ(copy.GetRequestKey(), key);
  EXPECT_EQ(copy.retriesLeft, 1);
  EXPECT_STREQ(copy.errorBuffer, "boom");
  EXPECT_EQ(copy.urlMask("x"), "masked");
}

TEST(HttpHead, RequestKeyIsComputedOnce) {
  HttpHead head;
  head.url = "https://a.localhost/x";
  head.headers = "A: b";
  head.bodyHeaders = "C: d\r\n";
  // The header text is part of the key, the body headers are not. Two spaces stand between URL and
  // headers while the post data is empty, and an empty head still yields those two.
  EXPECT_EQ(head.GetRequestKey(), "https://a.localhost/x  A: b");
  head.url = "https://elsewhere.localhost/";
  head.postData = "body";
  // The first call fixes the key, so URL and headers must be set before anyone asks for it.
  EXPECT_EQ(head.GetRequestKey(), "https://a.localhost/x  A: b");
  EXPECT_EQ(HttpHead().GetRequestKey(), "  ");
}

class RetryTest : public ::testing::Test {
 protected:
  FakeHttpClock m_clock;
};

TEST_F(RetryTest, TransientCodesAreRetriedWithGrowingWaits) {
  for (int code : {18, 23, 26, 28, 52, 55, 56, 81}) {
    HttpHead head;
    EXPECT_TRUE(head.WaitBeforeRetry(code, false)) << code;
    EXPECT_TRUE(head.WaitBeforeRetry(code, false)) << code;
    EXPECT_TRUE(head.WaitBeforeRetry(code, false)) << code;
    EXPECT_FALSE(head.WaitBeforeRetry(code, false)) << code;
    EXPECT_EQ(head.retriesLeft, 0);
    // The wait follows from the retries left: 3 gives one second, 2 gives three, 1 gives five.
    EXPECT_EQ(m_clock.TakeSleeps(), (Sleeps{1000000, 3000000, 5000000})) << code;
  }
}

TEST_F(RetryTest, OtherCodesDisabledRetriesAndSpentBudgetsNeverWait) {
  for (int code : {0, 6, 7, 35, 47, 60}) {
    HttpHead head;
    EXPECT_FALSE(head.WaitBeforeRetry(code, false)) << code;
    EXPECT_EQ(head.retriesLeft, 3);
  }
  HttpHead disabled;
  disabled.retryEnabled = false;
  EXPECT_FALSE(disabled.WaitBeforeRetry(56, false));
  EXPECT_EQ(disabled.retriesLeft, 3);
  HttpHead negative;  // a budget set below zero is as spent as zero, not endless
  negative.retriesLeft = -1;
  EXPECT_FALSE(negative.WaitBeforeRetry(56, false));
  // No wait was taken from the clock above, so this covers all the refusals at once.
  EXPECT_EQ(m_clock.TakeSleeps(), Sleeps{});
}

TEST_F(RetryTest, SkipDelayOnlyYieldsAndALargerBudgetStartsWithoutWaits) {
  HttpHead head;
  EXPECT_TRUE(head.WaitBeforeRetry(28, true));
  EXPECT_EQ(head.retriesLeft, 2);
  // The skipped delay is still a sleep call, of length zero, and it costs a retry.
  EXPECT_EQ(m_clock.TakeSleeps(), Sleeps{0});

  HttpHead five;
  five.retriesLeft = 5;
  int retries = 0;
  while (five.WaitBeforeRetry(56, false)) ++retries;
  EXPECT_EQ(retries, 5);
  // With 5 and 4 retries left the wait is zero; from 3 on the usual one, three and five seconds
  // follow.
  EXPECT_EQ(m_clock.TakeSleeps(), (Sleeps{0, 0, 1000000, 3000000, 5000000}));
}

}  // namespace
