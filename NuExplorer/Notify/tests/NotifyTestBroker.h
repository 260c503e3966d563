// The TLS broker of this test program, made on first use: it knows the
// test account's push session and the test server's publisher, which
// publishes to it (DriveTestServer()).
#pragma once

#include "Platform/Mqtt/tests/support/TestServers.h"

inline constexpr char kNotifyPublisher[] = "testserver";
inline constexpr char kNotifyPublisherPassword[] = "pub-pass";

inline mqtt_test::TestTlsBroker& NotifyTestBroker() {
  static mqtt_test::TestTlsBroker broker(
      {{"kelmo.jp1.100001", "test-session"}, {kNotifyPublisher, kNotifyPublisherPassword}});
  return broker;
}
