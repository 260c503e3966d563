// A package zip as the self-update reads its directory before anything is
// unpacked: entry names, kinds and declared sizes.
#include <Poco/Exception.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "upgrader/engine/ZipEntryName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)IsSafeZipEntryName(bytes);
  std::istringstream in(bytes);
  try {
    (void)RefusedZipEntry(in, 1u << 20);
  } catch (const Poco::Exception&) {
  } catch (const std::exception&) {
  }
  return 0;
}
