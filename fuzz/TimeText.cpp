// Date texts from outside (server answers, headers).
#include <cstdint>
#include <string>

#include "OrbCommon/IsoTime.h"
#include "Platform/Text/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  OrbCommon::ParseMonthNameDate(CString(Platform::Utf8ToUtf16(text).c_str()));
  return 0;
}
