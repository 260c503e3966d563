// Text in a code page from outside (files, peers): to UTF-16 and back, with
// the code page and the flags taken from the first bytes.
#include <cstdint>
#include <vector>

#include "Platform/Text/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const UINT pages[] = {CP_UTF8, 932, 936, 949, 950, 1252, 65000, 20127};
  const UINT page = pages[data[0] % (sizeof pages / sizeof pages[0])];
  const DWORD flags = data[1] & 1 ? MB_ERR_INVALID_CHARS : 0;
  const char* text = reinterpret_cast<const char*>(data + 2);
  const int length = static_cast<int>(size - 2);
  const int units = MultiByteToWideChar(page, flags, text, length, nullptr, 0);
  if (units <= 0) return 0;
  std::vector<WCHAR> wide(static_cast<size_t>(units));
  // Also into a buffer one unit short.
  MultiByteToWideChar(page, flags, text, length, wide.data(), units - 1);
  const int got = MultiByteToWideChar(page, flags, text, length, wide.data(), units);
  const int bytes = WideCharToMultiByte(page, 0, wide.data(), got, nullptr, 0, nullptr, nullptr);
  if (bytes > 0) {
    std::vector<char> back(static_cast<size_t>(bytes));
    WideCharToMultiByte(page, 0, wide.data(), got, back.data(), bytes, nullptr, nullptr);
  }
  return 0;
}
