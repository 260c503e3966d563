// Base64 with the standard alphabet and "=" padding (RFC 4648); no line
// breaks are written or accepted.
//
// Raw buffers are allocated with the global operator new, NUL-terminated,
// owned by the caller and released with ::operator delete.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// 4 * ceil(length / 3) characters; an empty text for a length of 0.
char* Base64Encode(const BYTE* data, int length);
// The decoded bytes, or null with count 0 for malformed text: a length that is
// not a multiple of 4, a byte outside the alphabet, or "=" in the first two
// places of a group. Decoding stops at the first "=" in a valid place.
BYTE* Base64Decode(const char* text, int& count);

namespace OrbCommon {

CStringA Base64Encode(const void* data, int length);
// The string's bytes up to its first 0 byte.
CStringA Base64Encode(CStringA text);
// The string's UTF-16LE units up to its first 0 unit, two bytes each.
CStringA Base64Encode(CString text);

BYTE* Base64Decode(CStringA text, int& count);
// The decoded bytes up to the first 0 byte; empty when decoding fails.
CStringA Base64DecodeText(CStringA text);

}  // namespace OrbCommon
