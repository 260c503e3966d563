/*
 * Packs a level and a line into the fixed log record and unpacks it again, one byte at a time with
 * shifts, so the layout does not depend on the machine's byte order. Building starts from a zeroed
 * array, which supplies the terminator and the padding.
 */
#include "Platform/Herald/LogRecord.h"

LogRecordBytes BuildLogRecord(std::int32_t level, std::u16string_view text) {
  LogRecordBytes record{};
  const auto bits = static_cast<std::uint32_t>(level);
  for (int i = 0; i < 4; ++i) record[i] = static_cast<unsigned char>(bits >> (8 * i));
  std::size_t units = text.size() < kLogTextUnits ? text.size() : kLogTextUnits;
  // Only a real cut is checked: if unit 254 is a high surrogate, its partner would be lost, so 254
  // units are kept instead of 255.
  if (units == kLogTextUnits && units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
  for (std::size_t i = 0; i < units; ++i) {
    record[4 + 2 * i] = static_cast<unsigned char>(text[i] & 0xff);
    record[5 + 2 * i] = static_cast<unsigned char>(text[i] >> 8);
  }
  return record;
}

LogRecord DecodeLogRecord(const unsigned char* bytes) {
  LogRecord record;
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  record.level = static_cast<std::int32_t>(bits);
  // Reads up to 256 units, the last at bytes 514 and 515, so the caller must pass a full record.
  for (std::size_t i = 0; i <= kLogTextUnits; ++i) {
    const auto unit = static_cast<char16_t>(bytes[4 + 2 * i] | bytes[5 + 2 * i] << 8);
    if (unit == 0) break;
    record.text += unit;
  }
  return record;
}
