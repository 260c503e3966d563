/*
 * Checks the text that CountHostRequest leaves in its warning argument: nothing below fifty
 * requests to one host, a listing of them at the fiftieth, and a fixed line for a request without
 * a host. The tests share the one Instance(), so records can outlive a test, and the host names
 * are therefore not reused between tests. Start times are read from FakeHttpClock, which moves
 * when the test moves it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeHttpClock.h"
#include "upgrader/httpclient/HostRequestMonitor.h"
#include "upgrader/httpclient/HttpHead.h"

namespace {

std::shared_ptr<HttpHead> Request(const std::string& host, int n, std::int64_t startTime) {
  auto head = std::make_shared<HttpHead>();
  head->hostKey = host;
  head->url = host + "/r" + std::to_string(n);
  head->startTime = startTime;
  return head;
}

TEST(HostRequestMonitor, WarnsAtTheFiftiethRequestToOneHostWithinTwoSeconds) {
  FakeHttpClock clock;
  const std::int64_t now = clock.UnixSeconds();
  HostRequestMonitor& monitor = HostRequestMonitor::Instance();
  const std::string host = "https://burst.localhost";
  std::string warning;
  for (int i = 0; i < 49; ++i) {
    auto head = Request(host, i, now);
    // One record alone carries post data, so the listing must show its masked text once and add no
    // such line to the others.
    if (i == 0) {
      head->postData = "token=secret";
      head->postDataMask = [](const std::string&) { return std::string("token=***"); };
    }
    monitor.CountHostRequest(head, warning);
  }
  EXPECT_EQ(warning, "");
  monitor.CountHostRequest(Request(host, 49, now), warning);
  std::string expected = "Warning : Too many request sent to one host in 2 seconds\n";
  for (int i = 0; i < 49; ++i) {
    expected += "[" + host + "/r" + std::to_string(i) + "] dispatch time: " + std::to_string(now) + "\n";
    if (i == 0) expected += "post data: token=***\n";
  }
  // The request that sets off the warning closes the listing with its URL alone, without a
  // dispatch time.
  expected += "[" + host + "/r49]\n";
  EXPECT_EQ(warning, expected);

  // The warned records are dropped; the 50th is the first of a new count.
  warning.clear();
  // With the 50th request above already counted, these 48 make 49 and stay silent; the next one is
  // the fiftieth again.
  for (int i = 0; i < 48; ++i) monitor.CountHostRequest(Request(host, 100 + i, now), warning);
  EXPECT_EQ(warning, "");
  monitor.CountHostRequest(Request(host, 200, now), warning);
  EXPECT_NE(warning, "");
}

TEST(HostRequestMonitor, RecordsOlderThanTwoSecondsAreForgotten) {
  FakeHttpClock clock;
  HostRequestMonitor& monitor = HostRequestMonitor::Instance();
  const std::string host = "https://paced.localhost";
  std::string warning;
  for (int i = 0; i < 49; ++i) monitor.CountHostRequest(Request(host, i, clock.UnixSeconds()), warning);
  // Three seconds put the first 49 records outside the window. If they still counted, the first
  // request of the next loop would be the fiftieth and would warn.
  clock.AdvanceSeconds(3);
  for (int i = 0; i < 49; ++i) monitor.CountHostRequest(Request(host, 100 + i, clock.UnixSeconds()), warning);
  EXPECT_EQ(warning, "");
  // Another host counts on its own.
  monitor.CountHostRequest(Request("https://other.localhost", 0, clock.UnixSeconds()), warning);
  EXPECT_EQ(warning, "");
}

TEST(HostRequestMonitor, ARequestWithoutHostIsReported) {
  std::string warning;
  HostRequestMonitor::Instance().CountHostRequest(nullptr, warning);
  EXPECT_EQ(warning, "Request API without host!!!");
  warning.clear();
  HostRequestMonitor::Instance().CountHostRequest(std::make_shared<HttpHead>(), warning);
  EXPECT_EQ(warning, "Request API without host!!!");
}

}  // namespace
