// The bytes of archived values, written out by hand.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/MFC/tests/ArchiveRoundTrip.h"

namespace shell_test {

using namespace archive_test;

inline Bytes Int32(INT32 v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}
inline Bytes Int64(INT64 v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<BYTE>(static_cast<ULONGLONG>(v) >> (8 * i)));
  return b;
}
// A wide string as the archive writes it (below 255 characters).
inline Bytes Wide(const std::u16string& text) {
  Bytes b = {0xFF, 0xFE, 0xFF, static_cast<BYTE>(text.size())};
  for (char16_t c : text) {
    b.push_back(static_cast<BYTE>(c));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  return b;
}
inline Bytes Narrow(const std::string& text) {
  Bytes b = {static_cast<BYTE>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

}  // namespace shell_test
