// Text buffer, code-page and number primitives: the lowest layer of the
// library. Stateless free functions.
//
// Every buffer returned here is allocated with the global operator new,
// NUL-terminated, owned by the caller and released with ::operator delete.
#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// Conversions into new buffers; null when there is nothing to convert or the
// conversion fails. Invalid input is replaced, never an error.
WCHAR* AnsiToWide(const char* text);  // the thread's ANSI code page
char* WideToAnsi(const WCHAR* text);
WCHAR* Utf8ToWide(const char* text);
char* WideToUtf8(const WCHAR* text);

// Remove leading and trailing space, tab, CR and LF (nothing else).
CStringA TrimA(CStringA text);
CString TrimW(CString text);
// The same over a view, without a copy.
std::string_view TrimViewA(std::string_view text);

// Cuts the text before the first separator off the source and returns it; the
// source keeps what follows the separator, or becomes empty when there is none.
CStringA PopTokenA(CStringA& source, CStringA separator);
CString PopTokenW(CString& source, CString separator);

// Bases 2, 8, 10 and 16. Base 8 has the prefix "0", base 16 "0x" with upper-case
// digits; a group size above 0 inserts "," every groupSize digits from the right.
CString IntToString(std::int64_t value, std::uint8_t groupSize, std::uint8_t base);
// Parses after trimming and removing every ","; 0 on any failure.
std::int64_t StringToInt(CString text, std::uint8_t base);
// Whether the text is a decimal number (sign, fraction, exponent, NAN, INFINITY).
bool IsNumber(CString text);

// The first match of pattern inside text, ignoring the case of A-Z only.
const char* StrStrNoCase(const char* text, const char* pattern);
