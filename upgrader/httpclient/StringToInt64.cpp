/*
 * Reads the text with strtoll and turns each way it can fail into one exception.
 */
#include "upgrader/httpclient/StringToInt64.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

std::int64_t StringToInt64(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // The comparison with the size also refuses a zero byte inside the text.
  if (end == begin || errno == ERANGE || *end != '\0' || end != begin + text.size()) {
    throw std::invalid_argument("Invalid input: " + text);
  }
  return static_cast<std::int64_t>(value);
}
