// The usage events the test server's analytics collector has received, as
// "screen category action" lines, once the program's sender has sent every
// event submitted before the call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "NuExplorer/Logging/OrbLOGManager.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/Flag.h"

inline std::vector<std::string> CollectedUsageEvents(tstest::TestServer& server) {
  // The sender posts one event after the other on its one thread: once a
  // job queued after them runs, they have been sent.
  auto sent = std::make_shared<testsupport::Flag>();
  COrbLOGManager::GetInstance().m_threadPool->Submit([sent] { sent->Raise(); });
  EXPECT_TRUE(sent->Wait(std::chrono::seconds(30)));
  std::vector<std::string> out;
  const tstest::json events = server.Control("GET", "/control/analytics/events")["events"];
  for (const tstest::json& event : events) {
    const tstest::json body = tstest::json::parse(event["body"].get<std::string>());
    for (const tstest::json& e : body["evts"])
      out.push_back(e["screen_name"].get<std::string>() + " " + e["act_cat"].get<std::string>() + " " +
                    e["act_act"].get<std::string>());
  }
  return out;
}
