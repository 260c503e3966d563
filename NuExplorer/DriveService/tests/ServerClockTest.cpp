// The server's clock as the test server reports it.
#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"

namespace {

using tstest::json;

// GetServerTime is called on the fixture's manager, first with the test server's clock set, then
// with single replies planted by ReplyOnce, so the expected seconds follow from known
// milliseconds. Start gets an empty object because the cases use no seeded file.
class ServerClock : public DriveOps {
 protected:
  void SetUp() override { Start(json::object()); }
};

TEST_F(ServerClock, TheTimeIsTheServersMillisecondsInWholeSeconds) {
  s_server->Control("POST", "/control/clock", json{{"nowMillis", 1700000000000LL}});
  const INT64 now = m_manager->GetServerTime(nullptr);
  // A range, since the clock may run on between being set and being asked.
  EXPECT_GE(now, 1700000000);
  EXPECT_LT(now, 1700000000 + 600) << "the server's clock, not the local one";
  // The remainder is cut off, not rounded: 1700000000999 ms gives 1700000000 s, and 999 ms below
  // gives 0.
  ReplyOnce("/v1/server-time", 200, R"({"currentTimeInMillis":1700000000999})");
  EXPECT_EQ(m_manager->GetServerTime(nullptr), 1700000000);
  ReplyOnce("/v1/server-time", 200, R"({"currentTimeInMillis":999})");
  EXPECT_EQ(m_manager->GetServerTime(nullptr), 0);
  const json log = Requests();
  // Planted replies are logged as requests too, so three entries for three calls show that no time
  // was cached.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["path"], "/v1/server-time");
  EXPECT_EQ(log[0]["query"], "service=drive&clientMode=mount");
}

TEST_F(ServerClock, AValueThatIsNoWholeNumberIsLogged) {
  struct Case {
    const char* body;
    INT64 seconds;
    // 999 ms also gives 0 seconds, so the log record is what tells a refused value from a real 0.
    // 1700000000000.0 passes because its fraction is zero; 18446744073709551615 is above what
    // INT64 holds.
    int errors;
  } cases[] = {{R"({"currentTimeInMillis":"1700000000999"})", 0, 1},
               {R"({"currentTimeInMillis":1700000000999.5})", 0, 1},
               {R"({"currentTimeInMillis":1700000000000.0})", 1700000000, 0},
               {R"({"currentTimeInMillis":18446744073709551615})", 0, 1},
               {R"({})", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReplyOnce("/v1/server-time", 200, c.body);
    ProgramLogCapture log;
    EXPECT_EQ(m_manager->GetServerTime(nullptr), c.seconds);
    int errors = 0;
    for (const CapturedRecord& r : log.records)
      if (r.level == 4 && r.tag == u"GetServerTime" && U8(r.message) == "failed get with ServerTime") ++errors;
    EXPECT_EQ(errors, c.errors);
  }
  EXPECT_EQ(m_manager->GetPathRestriction(u"\\Nowhere\\at all"), 0);
}

}  // namespace
