/*
 * Reduces a JSON number to a 32-bit integer by wrapping instead of refusing large values, trying
 * the kinds of number in turn.
 */
#include "commonservice/RequestNumbers.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

INT32 ReadRequestNumber(const nlohmann::json& value, bool takesBooleans) {
  if (value.is_boolean() && takesBooleans) return value.get<bool>() ? 1 : 0;
  // Tested before the signed kind, because is_number_integer also holds for unsigned numbers.
  // 2147483650 becomes -2147483646.
  if (value.is_number_unsigned()) return static_cast<INT32>(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
  if (value.is_number_integer()) return static_cast<INT32>(static_cast<std::uint32_t>(value.get<std::int64_t>()));
  if (value.is_number_float()) {
    // The whole part, taken modulo 2^32 so that no value overflows.
    const double whole = std::trunc(value.get<double>());
    // The remainder of an infinity is not a number, and converting that to an integer is
    // undefined.
    if (!std::isfinite(whole)) return 0;
    double low = std::fmod(whole, 4294967296.0);
    // -1.5 is cut to -1, shifted to 4294967295 and comes back as -1.
    if (low < 0) low += 4294967296.0;
    return static_cast<INT32>(static_cast<std::uint32_t>(low));
  }
  throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                           &value);
}
