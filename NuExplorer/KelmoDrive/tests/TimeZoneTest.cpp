/*
 * Checks how the Windows time zone and the user's nation turn into IANA ids, first end to end and
 * then in the table behind it. The first test sets the environment, calls the provider and
 * compares both the returned text and the captured log. The second looks up rows of the shared
 * table directly, including pairs that must be absent. The ids of one row are a single text,
 * parted by spaces.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/KelmoDrive/WindowsZoneTable.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "testsupport/ScopedEnv.h"

namespace {

using testsupport::ScopedEnv;

TEST(IanaTimeZone, FromTheSystemZoneAndTheUsersNation) {
  struct Case {
    const char* tz;
    const char* lang;
    const char* result;
    const char* error;  // the one ERR line under "TimeZone", or null
  } cases[] = {
      {"Asia/Seoul", "ko_KR.UTF-8", "Asia/Seoul", nullptr},
      {"America/New_York", "en_US.UTF-8",
       "America/New_York America/Detroit America/Indiana/Petersburg America/Indiana/Vincennes "
       "America/Indiana/Winamac America/Kentucky/Monticello America/Louisville",
       nullptr},
      {"Asia/Seoul", "en_US.UTF-8", "", "Cannot find timezone name: Korea Standard Time, country: US in IANA database"},
      {"Asia/Tokyo", "C", "", "GetUserGeoID failed because user does not set geographical location"},
      {"Nowhere/Special", "ko_KR.UTF-8", "", "Cannot find timezone name: , country: KR in IANA database"},
  };
  // LC_ALL would outrank LANG, so it is unset for the whole test. LANGUAGE names Japan throughout,
  // yet the expected nation follows LANG: "ko_KR.UTF-8" gives KR.
  ScopedEnv all("LC_ALL", nullptr), language("LANGUAGE", "ja_JP:en");
  for (const Case& c : cases) {
    ScopedEnv tz("TZ", c.tz), lang("LANG", c.lang);
    // A fresh capture for each case, so the count below holds only this case's records.
    ProgramLogCapture log;
    EXPECT_EQ(KelmoDriveDataProvider::GetIANATimezoneID(), c.result) << c.tz << " " << c.lang;
    if (!c.error) {
      EXPECT_TRUE(log.records.empty()) << c.tz;
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines index the first record.
    ASSERT_EQ(log.records.size(), 1u) << c.tz << " " << c.lang;
    EXPECT_EQ(log.records[0].level, 4);
    EXPECT_EQ(log.records[0].tag, u"TimeZone");
    EXPECT_EQ(U8(log.records[0].message), c.error);
  }
}

// "001" and "ZZ" are territory keys of their own, not fallbacks: the Korean zone has a "001" row,
// yet the first test gets an empty result for it with US.
TEST(IanaTimeZone, TellingRowsOfTheTable) {
  struct Case {
    const char* zone;
    const char* territory;
    const char* ids;
  } cases[] = {
      {"Korea Standard Time", "KR", "Asia/Seoul"},
      {"Korea Standard Time", "001", "Asia/Seoul"},
      {"Tokyo Standard Time", "JP", "Asia/Tokyo"},
      {"Tokyo Standard Time", "ZZ", "Etc/GMT-9"},
      {"Pacific Standard Time", "US", "America/Los_Angeles"},
      {"Pacific Standard Time", "ZZ", "PST8PDT"},
      {"Eastern Standard Time", "CA", "America/Toronto America/Iqaluit"},
      {"UTC", "001", "Etc/UTC"},
      {"UTC", "ZZ", "Etc/UTC Etc/GMT"},
      {"FLE Standard Time", "UA", "Europe/Kiev"},
      {"West Asia Standard Time", "KZ", "Asia/Oral Asia/Almaty Asia/Aqtau Asia/Aqtobe Asia/Atyrau Asia/Qostanay"},
      {"Mountain Standard Time", "MX", "America/Ciudad_Juarez"},
      {"Greenland Standard Time", "GL", "America/Godthab"},
      {"Dateline Standard Time", "001", "Etc/GMT+12"},
      {"Line Islands Standard Time", "ZZ", "Etc/GMT-14"},
  };
  const WindowsZoneTable& table = GetWindowsZoneTable();
  // The same address twice shows that callers share one table.
  EXPECT_EQ(&table, &GetWindowsZoneTable());
  EXPECT_EQ(table.size(), 504u);
  for (const Case& c : cases) {
    auto it = table.find({c.zone, c.territory});
    // Stops before the iterator is dereferenced when a row is absent.
    ASSERT_NE(it, table.end()) << c.zone << " " << c.territory;
    EXPECT_EQ(it->second, c.ids) << c.zone << " " << c.territory;
  }
  // Only the exact pair counts, compared byte-wise.
  EXPECT_EQ(table.count({"korea standard time", "KR"}), 0u);
  // This missing pair is what makes the Asia/Seoul with en_US case above end in an error.
  EXPECT_EQ(table.count({"Korea Standard Time", "US"}), 0u);
  EXPECT_EQ(table.count({"Central Asia Standard Time", "KZ"}), 0u);
}

}  // namespace
