// The upgrader's progress pipe record: 24 bytes, little-endian.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::size_t kProgressRecordSize = 24;
using ProgressRecordBytes = std::array<unsigned char, kProgressRecordSize>;

struct ProgressRecord {
  std::int32_t download = 0;      // percent, or a negative result code
  std::int32_t install = 0;       // percent, or a negative result code
  double rateKBps = 0;            // a whole number
  std::int32_t downloadDone = 0;  // 1 once the download phase has ended
};

ProgressRecordBytes EncodeProgressRecord(const ProgressRecord& record);
ProgressRecord DecodeProgressRecord(const unsigned char* bytes);
