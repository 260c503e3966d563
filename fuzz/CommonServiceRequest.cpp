// A request as an admitted client of the common service sends it (the
// deciphered payload of one frame), answered as the service answers it. The
// registry requests act on a machine registry of the fuzzer's own.
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

#include "Platform/Registry/Registry.h"
#include "commonservice/RequestDispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = [] {
    Platform::SetRegistryMachineRoot("/tmp/kd-fuzz-cs-" + std::to_string(::getpid()));
    return true;
  }();
  (void)prepared;
  (void)CommonServiceReplyText(std::span<const BYTE>(data, size));
  return 0;
}
