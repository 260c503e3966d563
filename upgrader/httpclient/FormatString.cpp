/*
 * Formats into a string of the exact size, then cuts it at a UTF-8 boundary.
 */
#include "upgrader/httpclient/FormatString.h"

#include <cstdarg>
#include <cstdio>

namespace {
constexpr std::size_t kLimit = 511;
}

std::string CutUtf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // With "é" (C3 A9) and a limit of 1, the byte at the cut is A9, so end steps back to 0 and the
  // result is empty.
  std::size_t end = limit;
  // A continuation byte at the cut means the sequence before it is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so the second pass needs its own.
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return CutUtf8(std::move(text), kLimit);
}
