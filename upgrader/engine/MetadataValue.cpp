/*
 * Reads single metadata members without letting a wrong type or a failed conversion reach the
 * caller. Both functions look at the stored type first and convert afterwards; whatever does not
 * fit ends in the empty text or the caller's fallback.
 */
#include "upgrader/engine/MetadataValue.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>

#include <cmath>
#include <limits>

using Poco::Dynamic::Var;

std::string MetadataText(const Poco::JSON::Object& object, const std::string& key) {
  if (!object.has(key)) return {};
  const Var v = object.get(key);
  try {
    if (v.isString()) return v.extract<std::string>();
    if (v.isBoolean()) return v.convert<bool>() ? "true" : "false";
    if (v.isNumeric()) return v.convert<std::string>();
  } catch (const Poco::Exception&) {
  }
  return {};
}

std::int32_t MetadataInt(const Poco::JSON::Object& object, const std::string& key, std::int32_t fallback) {
  if (!object.has(key)) return fallback;
  const Var v = object.get(key);
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  try {
    // Asked before the number tests, so true gives 1 however Poco classes a boolean there.
    if (v.isBoolean()) return v.convert<bool>() ? 1 : 0;
    if (v.isString()) {
      const std::string text = v.extract<std::string>();
      // Ten digits are as many as 2147483647 has, so stoll cannot overflow; "4294967296" passes
      // here and fails the range test below. Signs, spaces and points give the fallback.
      if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
      const long long value = std::stoll(text);
      return value > kMax ? fallback : static_cast<std::int32_t>(value);
    }
    if (v.isInteger()) {
      if (v.isSigned()) {
        const auto value = v.convert<std::int64_t>();
        return value < kMin || value > kMax ? fallback : static_cast<std::int32_t>(value);
      }
      // Read as unsigned, so a huge value is not mistaken for a negative one.
      const auto value = v.convert<std::uint64_t>();
      return value > static_cast<std::uint64_t>(kMax) ? fallback : static_cast<std::int32_t>(value);
    }
    if (v.isNumeric()) {
      const double value = std::trunc(v.convert<double>());
      // Written as a negation so that NaN, for which both comparisons are false, gives the
      // fallback. A value of -3.9 was cut to -3 above.
      return !(value >= kMin && value <= kMax) ? fallback : static_cast<std::int32_t>(value);
    }
  } catch (const Poco::Exception&) {
  } catch (const std::exception&) {
  }
  return fallback;
}
