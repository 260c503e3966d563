// printf-style formatting of the HTTP client's texts, at most 511 bytes.
#pragma once

#include <string>

// A longer text is cut at 511 bytes, or before, so that no UTF-8 sequence is
// split.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Cuts text to at most limit bytes on a UTF-8 sequence boundary.
std::string CutUtf8(std::string text, std::size_t limit);
