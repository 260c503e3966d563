// The response header lines the upgrader's HTTP client stores, one a line,
// with the Date header's time taken as the server's clock.
#include <cstdint>
#include <string>

#include "upgrader/httpclient/ResponseHeaderLine.h"
#include "upgrader/httpclient/ServerClock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string name, value;
    if (SplitResponseHeaderLine(text.substr(start, end - start), name, value) && name == "date") SetServerDate(value);
    start = end;
    if (end == text.size()) break;
  }
  return 0;
}
