/*
 * Reads the user's territory from the environment's locale and packs its two letters into an id,
 * which GetGeoInfoA unpacks into text. Nothing is cached, so each GetUserGeoID call reads the
 * environment again.
 */
#include "Platform/Win32/Geo.h"

#include <cstdlib>
#include <string_view>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/UILanguage.h"

namespace {

std::string_view LocaleText() {
  // A variable that is set but empty counts as unset, so an empty LC_ALL falls through to LANG.
  for (const char* name : {"LC_ALL", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

GEOID GetUserGeoID(GEOCLASS geoClass) {
  if (geoClass != GEOCLASS_NATION) return GEOID_NOT_AVAILABLE;
  std::string_view locale = LocaleText();
  // Cuts the encoding and modifier: "de_DE@euro" becomes "de_DE". With neither, the whole text is
  // kept.
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::size_t separator = locale.find('_');
  if (separator == std::string_view::npos) return GEOID_NOT_AVAILABLE;
  const std::string_view territory = locale.substr(separator + 1);
  if (territory.size() != 2 || !IsUpper(territory[0]) || !IsUpper(territory[1])) return GEOID_NOT_AVAILABLE;
  return static_cast<GEOID>(territory[0]) << 8 | static_cast<GEOID>(territory[1]);
}

int GetGeoInfoA(GEOID location, GEOTYPE geoType, LPSTR data, int dataLength, LANGID) {
  const char first = static_cast<char>((location >> 8) & 0xFF);
  const char second = static_cast<char>(location & 0xFF);
  // GEOID_NOT_AVAILABLE is refused here too, as -1 still has upper bits set after the shift.
  if (geoType != GEO_ISO2 || (location >> 16) != 0 || !IsUpper(first) || !IsUpper(second) || dataLength < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dataLength == 0) return 3;
  if (dataLength < 3 || !data) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  data[0] = first;
  data[1] = second;
  data[2] = '\0';
  return 3;
}

LCID GetUserDefaultLCID() { return GetUserDefaultUILanguage(); }
