// Percent-encoding of URL components, as the HTTP client uses it.
#pragma once

#include <string>

// Copies A-Z a-z 0-9 - _ . ~ and writes every other byte as "%" and two
// upper-case hex digits.
std::string UrlEncode(const std::string& text);
// "%" and two hex digits (either case) become their byte; "+" stays. A "%"
// without two hex digits after it gives the input unchanged.
std::string UrlDecode(const std::string& text);
