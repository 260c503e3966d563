// LCMapStringW for the mappings the programs use: LCMAP_HALFWIDTH (full-width
// forms to half-width, through ICU's Fullwidth-Halfwidth transform).
#pragma once

#include "Platform/Win32/Types.h"

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr DWORD LCMAP_HALFWIDTH = 0x00400000;

// The mapped length in units (with dstLen 0 the length needed); 0 with
// ERROR_INVALID_PARAMETER for another flag, ERROR_INSUFFICIENT_BUFFER when
// dst is too small. srcLen -1 maps up to and including the terminating zero.
int LCMapStringW(LCID locale, DWORD flags, LPCWSTR src, int srcLen, LPWSTR dst, int dstLen);
