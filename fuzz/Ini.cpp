// An INI file whose content an attacker controls, read through the
// profile-string calls with buffers of every small size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Ini/Profile.h"

// Writes the input after its first byte to a file named by process id, then reads it as a profile
// from the outside in: section names, the first section's keys, the first key's value. Each step
// uses what the one before found.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string native = "/tmp/kd-fuzz-ini-" + std::to_string(::getpid()) + ".ini";
  static const std::u16string file = [] {
    // The calls take a Windows path, so /tmp/a.ini becomes C:\tmp\a.ini.
    std::u16string windows = u"C:";
    for (char c : native) windows.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    return windows;
  }();
  if (size < 1) return 0;
  FILE* out = std::fopen(native.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data + 1, 1, size - 1, out);
  std::fclose(out);
  // Gives 1 to 16 units; a first byte of 31 gives 16.
  const DWORD small = data[0] % 16 + 1;
  std::vector<WCHAR> buffer(small);
  GetPrivateProfileStringW(nullptr, nullptr, u"", buffer.data(), small, file.c_str());
  std::vector<WCHAR> names(4096);
  GetPrivateProfileStringW(nullptr, nullptr, u"", names.data(), 4096, file.c_str());
  // The list holds names that each end in a null, so its start reads as the first section's name.
  if (names[0]) {
    GetPrivateProfileStringW(names.data(), nullptr, u"", buffer.data(), small, file.c_str());
    std::vector<WCHAR> keys(4096);
    GetPrivateProfileStringW(names.data(), nullptr, u"", keys.data(), 4096, file.c_str());
    if (keys[0]) GetPrivateProfileStringW(names.data(), keys.data(), u"dflt", buffer.data(), small, file.c_str());
  }
  return 0;
}
