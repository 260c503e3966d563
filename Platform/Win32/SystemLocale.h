// The system's default locale name (GetSystemDefaultLocaleName), taken from
// the locale environment: LC_ALL, else LANG.
#pragma once

#include "Platform/Win32/Types.h"

#define LOCALE_NAME_MAX_LENGTH 85

// "en_US.UTF-8" gives "en-US" (encoding and modifier dropped, "_" as "-").
// The characters written with the terminator, or 0 when nothing is set, the
// value is "C" or "POSIX", holds characters no locale name has, or does not
// fit.
int GetSystemDefaultLocaleName(LPWSTR name, int length);
