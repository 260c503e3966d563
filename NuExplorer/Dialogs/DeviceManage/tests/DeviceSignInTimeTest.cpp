// A device card's sign-in time in the current time zone, under several TZ
// values, and texts that are no such time.
#include <gtest/gtest.h>

#include "NuExplorer/Dialogs/DeviceManage/DeviceSignInTime.h"
#include "testsupport/ScopedEnv.h"

namespace {

TEST(DeviceSignInTime, ConvertedToTheCurrentZone) {
  struct Case {
    const char* tz;
    const char* server;
    const char16_t* shown;
  } cases[] = {
      {"Asia/Seoul", "2026-12-19T05:03:00+00:00", u": 2026.12.19. 14:03"},
      {"UTC", "2026-12-19T05:03:00+00:00", u": 2026.12.19. 05:03"},
      {"UTC", "2026-12-19T14:03:59+09:00", u": 2026.12.19. 05:03"},
      {"Asia/Seoul", "2026-12-31T20:30:00Z", u": 2027.01.01. 05:30"},      // the next day and year
      {"America/New_York", "2026-07-01T03:15:00+0000", u": 2026.06.30. 23:15"},  // summer time
      {"America/New_York", "2026-12-01T03:15:00.250Z", u": 2026.11.30. 22:15"},
      {"UTC", "2026-12-19 05:03:00", u""},  // no "T"
      {"UTC", "2026-12-19T05:03:00", u""},  // no offset
      {"UTC", "2026-13-19T05:03:00Z", u""},
      {"UTC", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.server);
    testsupport::ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(FormatSignInTime(c.server), CString(c.shown));
  }
}

}  // namespace
