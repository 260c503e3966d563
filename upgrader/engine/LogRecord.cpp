/*
 * Packs a log line into a zero-filled record of fixed size: the level in four bytes, then UTF-16
 * units, low byte first in both.
 */
#include "upgrader/engine/LogRecord.h"

LogRecordBytes BuildLogRecord(std::int32_t level, std::u16string_view text) {
  LogRecordBytes record{};
  const auto bits = static_cast<std::uint32_t>(level);
  for (int i = 0; i < 4; ++i) record[i] = static_cast<unsigned char>(bits >> (8 * i));
  std::size_t units = text.size() < kLogTextUnits ? text.size() : kLogTextUnits;
  // A cut right after a high surrogate would leave half a pair, so that unit goes too.
  if (units == kLogTextUnits && units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
  for (std::size_t i = 0; i < units; ++i) {
    record[4 + 2 * i] = static_cast<unsigned char>(text[i] & 0xff);
    record[5 + 2 * i] = static_cast<unsigned char>(text[i] >> 8);
  }
  return record;
}
