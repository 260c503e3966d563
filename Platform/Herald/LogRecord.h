// The upgrader's log pipe record: 516 bytes, little-endian: the level
// (int32: 3 error, 5 information), then 256 UTF-16 units holding the line cut
// to at most 255 units, its terminator and zeros.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::int32_t kLogLevelError = 3;
inline constexpr std::int32_t kLogLevelInfo = 5;
inline constexpr std::size_t kLogRecordSize = 516;
inline constexpr std::size_t kLogTextUnits = 255;

using LogRecordBytes = std::array<unsigned char, kLogRecordSize>;

// A cut never leaves the high half of a surrogate pair at the end.
LogRecordBytes BuildLogRecord(std::int32_t level, std::u16string_view text);

struct LogRecord {
  std::int32_t level = 0;
  std::u16string text;  // up to the terminator, or all 256 units without one
};
LogRecord DecodeLogRecord(const unsigned char* bytes);
