// The quota and its headroom window on the fake clock.
#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "Platform/Thread/FakeClock.h"

namespace {

using tstest::json;

class Quota : public DriveOps {
 protected:
  void SetUp() override { Start(json::object()); }
};

// NoteLinkFileAccess opens a window in which GetVolumeSize adds 64 GiB to a small free space. With
// 1000 used and 2000 unused, free is 2000 + 68719476736 = 68719478736, and total is that plus the
// 1000 used, 68719479736. The end is inclusive: 5000 ms still counts, 6000 ms gives the plain 2000
// and 3000.
TEST_F(Quota, ProbeHeadroomLastsFiveSeconds) {
  Platform::FakeClock& clock = Platform::FakeClock::Install(1000000);
  m_manager->NoteLinkFileAccess(u"\\Message\\room.kelmodrive");
  struct Case {
    ULONGLONG after;  // milliseconds after the probe
    const char* body;
    INT64 free, total;
  } cases[] = {
      {4000, R"({"used":1000,"unused":2000})", 68719478736, 68719479736},
      {5000, R"({"used":1000,"unused":2000})", 68719478736, 68719479736},
      {6000, R"({"used":1000,"unused":2000})", 2000, 3000},
  };
  ULONGLONG at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    // The rows count from the probe, so the clock moves by the difference: 4000, then 1000 and
    // 1000 ms.
    clock.Advance(c.after - at);
    at = c.after;
    ReplyOnce("/v1/users/me/quota", 200, c.body);
    INT64 free = -1, total = -1;
    ASSERT_EQ(m_manager->GetVolumeSize(free, total, nullptr), 1) << GetServerLastError();
    EXPECT_EQ(free, c.free);
    EXPECT_EQ(total, c.total);
  }
  // Inside the window again, but 64 GiB or more free needs no headroom.
  m_manager->NoteLinkFileAccess(u"\\Message\\room.kelmodrive");
  ReplyOnce("/v1/users/me/quota", 200, R"({"used":1,"unused":68719476736})");
  INT64 free = -1, total = -1;
  ASSERT_EQ(m_manager->GetVolumeSize(free, total, nullptr), 1);
  EXPECT_EQ(free, 68719476736);
  EXPECT_EQ(total, 68719476737);
  Platform::FakeClock::Uninstall();
}

TEST_F(Quota, OutsideTheWindowTheServersFiguresAndWhatAFailureLeaves) {
  INT64 free = -1, total = -1;
  ASSERT_EQ(m_manager->GetVolumeSize(free, total, nullptr), 1) << GetServerLastError();
  EXPECT_EQ(total, 10LL << 30) << "the seeded quota";
  EXPECT_EQ(free, total);
  const json log = Requests();
  EXPECT_EQ(log[0]["path"], "/v1/users/me/quota");
  EXPECT_EQ(log[0]["query"], "service=drive&clientMode=mount");

  struct Case {
    const char* kind;
    int status;
    const char* body;
    int result;
    INT64 free, total;
  } cases[] = {
      {"error", 200, R"({"used":"1000","unused":2.5})", 1, 0, 0},
      {"error", 500, R"({"code":"INTERNAL_SERVER_ERROR","description":"x"})", 0, 0, 0},
      {"error", 200, "not json", 0, 7, 7},
      {"drop", 0, "", 0, 0, 0},
  };
  // Both results start at 7, so a 7 afterwards means that the call left them alone, as it does for
  // the body that is not JSON. An error status or a dropped connection sets them to 0. Figures of
  // the wrong kind, a string or a fraction, count as 0 while the call still succeeds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    json rule = {{"path", "/v1/users/me/quota"}, {"kind", c.kind}, {"times", 1}};
    // A "drop" rule carries no status or body, as there is no reply to fill.
    if (std::string(c.kind) == "error") rule.update({{"status", c.status}, {"body", c.body}});
    s_server->Control("PUT", "/control/faults", json{{"rules", {rule}}});
    free = 7;
    total = 7;
    EXPECT_EQ(m_manager->GetVolumeSize(free, total, nullptr), c.result);
    EXPECT_EQ(free, c.free);
    EXPECT_EQ(total, c.total);
  }
}

}  // namespace
