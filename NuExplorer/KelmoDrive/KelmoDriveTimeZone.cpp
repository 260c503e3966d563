/*
 * Finds the IANA time zone for the user by combining the country from the Windows location setting
 * with the key name of the current time zone. The pair is looked up in the Windows zone table,
 * since one Windows zone can cover several countries. Failures are logged and give an empty
 * string.
 */
#include <vector>

#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/KelmoDrive/WindowsZoneTable.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Geo.h"
#include "Platform/Win32/TimeZoneKey.h"

namespace KelmoDriveDataProvider {

std::string GetIANATimezoneID() {
  OrbLogger log(u"TimeZone");
  const GEOID nation = GetUserGeoID(GEOCLASS_NATION);
  if (nation == GEOID_NOT_AVAILABLE) {
    log.Error("GetUserGeoID failed because user does not set geographical location");
    return {};
  }
  const LANGID language = static_cast<LANGID>(GetUserDefaultLCID());
  // With no buffer, the call returns the size needed, terminating null included; the second call
  // fills a buffer of that size.
  const int length = GetGeoInfoA(nation, GEO_ISO2, nullptr, 0, language);
  if (length == 0) {
    log.Error("Create buffer for GetGeoInfoA failed with error: {}", GetLastError());
    return {};
  }
  std::vector<char> buffer(static_cast<std::size_t>(length), '\0');
  if (GetGeoInfoA(nation, GEO_ISO2, buffer.data(), length, language) == 0) {
    log.Error("GetGeoInfoA failed with error: {}", GetLastError());
    return {};
  }
  // Built up to the first null, so the counted terminator does not become part of the lookup key.
  const std::string country(buffer.data());

  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  GetDynamicTimeZoneInformation(&zone);
  const CStringA zoneName = OrbCommon::WideToAnsi(CString(zone.TimeZoneKeyName));
  const std::string name(zoneName.GetString(), zoneName.GetLength());

  const WindowsZoneTable& table = GetWindowsZoneTable();
  auto it = table.find({name, country});
  if (it == table.end()) {
    log.Error("Cannot find timezone name: {}, country: {} in IANA database", name, country);
    return {};
  }
  return it->second;
}

}  // namespace KelmoDriveDataProvider
