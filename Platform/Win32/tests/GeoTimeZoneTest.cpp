/*
 * Checks how the host's locale and time zone settings are turned into Windows values: a nation id,
 * a Windows zone name and a bias. Input comes from environment variables set through ScopedEnv for
 * the length of one case, or from small files in a temporary folder, so the outcome does not hang
 * on the host's own settings. The zone table is also tested for its own consistency, since the
 * name lookups depend on it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Geo.h"
#include "Platform/Win32/TimeZoneKey.h"
#include "Platform/Win32/WindowsZoneRows.h"
#include "testsupport/TempDir.h"
#include "testsupport/ScopedEnv.h"

namespace {

using testsupport::ScopedEnv;

// Asks for the size first and then fetches. The size includes the terminator, so "KR" needs 3 and
// the string is cut back to 2 characters. "(none)" keeps a failed lookup readable in the test
// output.
std::string Iso2(GEOID id) {
  const int size = GetGeoInfoA(id, GEO_ISO2, nullptr, 0, 0);
  if (size == 0) return "(none)";
  std::string text(static_cast<std::size_t>(size), '\0');
  EXPECT_EQ(GetGeoInfoA(id, GEO_ISO2, text.data(), size, 0), size);
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

TEST(Geo, NationFromTheLocaleTerritory) {
  // LC_ALL goes before LANG, but an empty LC_ALL counts as unset: {"", "en_GB"} gives GB. Without
  // a two-letter territory, as in "fr" or "es_419", no nation is reported.
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* nation;  // null: not available
  } cases[] = {
      {nullptr, "ko_KR.UTF-8", "KR"}, {nullptr, "en_US.UTF-8", "US"}, {nullptr, "de_DE@euro", "DE"},
      {"ja_JP.UTF-8", "en_US.UTF-8", "JP"}, {"", "en_GB", "GB"}, {nullptr, "C", nullptr},
      {nullptr, "POSIX", nullptr}, {nullptr, "C.UTF-8", nullptr}, {nullptr, "fr", nullptr},
      {nullptr, "es_419.UTF-8", nullptr}, {nullptr, nullptr, nullptr},
  };
  // Names another territory on purpose; if LANGUAGE were consulted, the expected nations below
  // would come out as TW.
  ScopedEnv language("LANGUAGE", "zh_TW:en");  // message languages only
  for (const Case& c : cases) {
    ScopedEnv all("LC_ALL", c.lcAll), lang("LANG", c.lang);
    const GEOID id = GetUserGeoID(GEOCLASS_NATION);
    if (!c.nation) {
      EXPECT_EQ(id, GEOID_NOT_AVAILABLE) << (c.lang ? c.lang : "(unset)");
    } else {
      EXPECT_EQ(Iso2(id), c.nation) << c.lang;
    }
  }
}

TEST(Geo, InfoRefusesWhatItCannotAnswer) {
  ScopedEnv lang("LANG", "ko_KR.UTF-8");
  const GEOID id = GetUserGeoID(GEOCLASS_NATION);
  EXPECT_EQ(GetUserGeoID(6), GEOID_NOT_AVAILABLE);
  // Two characters leave no room for the terminator of "KR".
  char small[2];
  EXPECT_EQ(GetGeoInfoA(id, GEO_ISO2, small, 2, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetGeoInfoA(GEOID_NOT_AVAILABLE, GEO_ISO2, nullptr, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetGeoInfoA(id, 8, nullptr, 0, 0), 0);
}

// The totals pin this edition of the table, so replacing its rows means updating these numbers as
// well.
TEST(WindowsZoneRows, CountsOfTheEdition) {
  std::map<std::string, std::set<std::string>> territories;
  int fallback = 0, several = 0;
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto& row : Platform::WindowsZoneRows()) {
    // A pair of zone and territory may occur only once.
    EXPECT_TRUE(keys.insert({row.windowsZone, row.territory}).second) << row.windowsZone << " " << row.territory;
    territories[row.windowsZone].insert(row.territory);
    fallback += std::string(row.territory) == "ZZ";
    // A row can hold several IANA ids separated by spaces.
    several += std::string(row.ianaZones).find(' ') != std::string::npos;
  }
  EXPECT_EQ(Platform::WindowsZoneRows().size(), 504u);
  EXPECT_EQ(territories.size(), 139u);
  // Every zone needs its "001" row.
  for (const auto& [zone, set] : territories) EXPECT_EQ(set.count("001"), 1u) << zone;
  EXPECT_EQ(fallback, 31);
  EXPECT_EQ(several, 43);
}

TEST(WindowsZoneRows, KeyNamesOfIanaIds) {
  // An empty zone stands for no match. "Asia/Seou" shows that ids are compared whole, since a
  // prefix search would find Asia/Seoul.
  struct Case {
    const char* id;
    const char* zone;
  } cases[] = {
      {"Asia/Seoul", "Korea Standard Time"},
      {"America/New_York", "Eastern Standard Time"},
      {"America/Indiana/Marengo", "US Eastern Standard Time"},
      {"Etc/UTC", "UTC"},
      {"Asia/Almaty", "West Asia Standard Time"},
      {"Asia/Kolkata", "India Standard Time"},  // CLDR spells it Asia/Calcutta
      {"Europe/Kyiv", "FLE Standard Time"},
      {"America/Nuuk", "Greenland Standard Time"},
      {"Asia/Seou", ""},
      {"", ""},
      {"Nowhere/Special", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Platform::WindowsZoneOfIanaId(c.id), c.zone) << c.id;
}

// TZ is consulted first, then the target of the localtime link, and the timezone file last.
// ::symlink does not require its target to exist.
TEST(TimeZoneKey, SystemZoneFromTzLocaltimeOrTimezoneFile) {
  testsupport::TempDir dir("kd-tz");
  const std::string link = dir.File("localtime");
  ASSERT_EQ(::symlink("/usr/share/zoneinfo/Asia/Tokyo", link.c_str()), 0);
  const std::string plain = dir.File("plain");
  testsupport::WriteFile(plain, "not a link");
  const std::string zoneFile = dir.File("timezone");
  testsupport::WriteFile(zoneFile, "Europe/Berlin\n");
  using Platform::Details::SystemIanaZoneId;
  // A null tz means unset and falls through to the files, while an empty one means UTC. A rule
  // string or a path climbing out of the zone folder gives no id, and the link is not tried
  // instead.
  struct Case {
    const char* tz;
    std::string localtime;
    const char* id;
  } cases[] = {
      {"Asia/Seoul", link, "Asia/Seoul"},
      {":America/New_York", link, "America/New_York"},
      {"/usr/share/zoneinfo/Europe/Paris", link, "Europe/Paris"},
      {"", link, "Etc/UTC"},
      {"EST5EDT,M3.2.0,M11.1.0", link, ""},
      {"../../etc/passwd", link, ""},
      {nullptr, link, "Asia/Tokyo"},
      {nullptr, plain, "Europe/Berlin"},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemIanaZoneId(c.tz, c.localtime, zoneFile), c.id) << (c.tz ? c.tz : "-");
  // With neither a link nor a timezone file, the answer is empty rather than a default zone.
  EXPECT_EQ(SystemIanaZoneId(nullptr, plain, dir.File("missing")), "");
}

TEST(TimeZoneKey, KeyNameAndBiasOfTheZoneInTz) {
  struct Case {
    const char* tz;
    const char16_t* key;
  } cases[] = {{"Asia/Seoul", u"Korea Standard Time"}, {"America/New_York", u"Eastern Standard Time"},
               {"Nowhere/Special", u""}};
  for (const Case& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    // Left uninitialised, so the empty key expected for an unknown zone proves that the call wrote
    // the field.
    DYNAMIC_TIME_ZONE_INFORMATION info;
    const DWORD kind = GetDynamicTimeZoneInformation(&info);
    // Which of the two comes back depends on the day the test runs.
    EXPECT_TRUE(kind == TIME_ZONE_ID_STANDARD || kind == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(std::u16string(info.TimeZoneKeyName), c.key) << c.tz;
    // Bias is in minutes and is added to local time to get UTC, so nine hours east is -540.
    if (std::string(c.tz) == "Asia/Seoul") EXPECT_EQ(info.Bias, -540);
  }
}

}  // namespace
