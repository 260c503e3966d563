// The user's nation from the locale: the territory of LC_ALL, else of LANG
// ("ko_KR.UTF-8" is KR). LANGUAGE names message languages only and is not
// read. A geographic id here is the two letters' codes ('K' << 8 | 'R'), not
// a Windows location number.
#pragma once

#include "Platform/Win32/Types.h"

using GEOID = LONG;
using GEOCLASS = DWORD;
using GEOTYPE = DWORD;
using LCID = DWORD;

#define GEOID_NOT_AVAILABLE (-1)
#define GEOCLASS_NATION 16u
#define GEO_ISO2 4u

// GEOID_NOT_AVAILABLE for C, POSIX, a locale without a two-letter territory,
// nothing set, or another class than GEOCLASS_NATION.
GEOID GetUserGeoID(GEOCLASS geoClass);
// GEO_ISO2 only: the two letters and a NUL. dataLength 0 asks for the size;
// 0 with the last error on failure (87 bad id or type, 122 buffer too small).
int GetGeoInfoA(GEOID location, GEOTYPE geoType, LPSTR data, int dataLength, LANGID language);
// The user's default locale id (the interface language's id).
LCID GetUserDefaultLCID();
