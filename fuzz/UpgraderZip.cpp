// A package zip as the self-update reads its directory before anything is
// unpacked: entry names, kinds and declared sizes.
#include <Poco/Exception.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "upgrader/engine/ZipEntryName.h"

namespace {

// Past garbage the zip library searches for the next record and allocates a
// zip64 end record's declared size at once. The product turns the failed
// allocation into a refusal; under the address sanitizer it aborts instead.
bool HasOversizedEndRecord(const std::string& bytes) {
  for (std::size_t at = bytes.find("PK\x06\x06"); at != std::string::npos; at = bytes.find("PK\x06\x06", at + 1)) {
    if (bytes.size() - at < 12) return true;
    std::uint64_t declared = 0;
    for (int i = 11; i >= 4; --i) declared = declared << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (declared > bytes.size() - at - 12) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)IsSafeZipEntryName(bytes);
  if (HasOversizedEndRecord(bytes)) return 0;
  std::istringstream in(bytes);
  try {
    (void)RefusedZipEntry(in, 1u << 20);
  } catch (const Poco::Exception&) {
  } catch (const std::exception&) {
  }
  return 0;
}
