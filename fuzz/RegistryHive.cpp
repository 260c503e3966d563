// A key file of the user's hive whose bytes another program wrote: opened,
// its values enumerated and read with buffers too small and large enough.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Registry/Registry.h"

namespace {

// Stores the input as the key file behind HKEY_CURRENT_USER\fuzz and reads it back through the
// registry calls. PrepareHive points the configuration folder at a directory of this process and
// returns the file's path; it runs once, before the first registry call. Each run then rewrites
// the file, opens the key, and enumerates and queries its values.
std::string PrepareHive() {
  const std::string config = "/tmp/kd-fuzz-registry-" + std::to_string(::getpid());
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::string folder = config;
  // mkdir makes one level at a time, so the parents come first.
  for (const char* part : {"/kelmodrive", "/registry", "/HKCU", "/k_fuzz"}) {
    folder += part;
    ::mkdir(folder.c_str(), 0700);
  }
  return folder + "/key.dat";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string keyFile = PrepareHive();
  FILE* out = std::fopen(keyFile.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"fuzz", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  std::vector<BYTE> small(3), large(1 << 16);
  WCHAR name[64];
  for (DWORD index = 0; index < 64; ++index) {
    // The lengths are both input and output, so every round sets them afresh.
    DWORD nameLength = 64, type = 0, dataSize = static_cast<DWORD>(small.size());
    LSTATUS rc = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, small.data(), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) continue;
    // A four-byte value does not fit the three-byte buffer; the failed call may have changed both
    // lengths, so they are reset before the retry.
    if (rc == ERROR_MORE_DATA) {
      nameLength = 64;
      dataSize = static_cast<DWORD>(large.size());
      if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, large.data(), &dataSize) != ERROR_SUCCESS)
        continue;
    }
    // The same value is now read by name, first with the small buffer, then with 65536 bytes.
    dataSize = static_cast<DWORD>(small.size());
    RegQueryValueExW(key, name, nullptr, &type, small.data(), &dataSize);
    dataSize = static_cast<DWORD>(large.size());
    RegQueryValueExW(key, name, nullptr, &type, large.data(), &dataSize);
  }
  DWORD nameLength = 64;
  RegEnumKeyExW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return 0;
}
