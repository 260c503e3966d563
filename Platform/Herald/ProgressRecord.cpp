/*
 * Packs a progress record into 24 bytes and back, one byte at a time with the lowest first, so
 * that the layout depends on neither the host's byte order nor struct padding. The fields sit at
 * offsets 0, 4, 8 and 16; bytes 20 to 23 are written as zero and ignored on decoding.
 */
#include "Platform/Herald/ProgressRecord.h"

#include <cstring>

namespace {

void Put(unsigned char* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t Get(const unsigned char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

ProgressRecordBytes EncodeProgressRecord(const ProgressRecord& record) {
  ProgressRecordBytes bytes{};
  Put(bytes.data(), static_cast<std::uint32_t>(record.download), 4);
  Put(bytes.data() + 4, static_cast<std::uint32_t>(record.install), 4);
  std::uint64_t rate = 0;
  std::memcpy(&rate, &record.rateKBps, sizeof rate);
  Put(bytes.data() + 8, rate, 8);
  Put(bytes.data() + 16, static_cast<std::uint32_t>(record.downloadDone), 4);
  return bytes;
}

ProgressRecord DecodeProgressRecord(const unsigned char* bytes) {
  ProgressRecord record;
  // A code of -1 is stored as four 0xFF bytes; the step through the unsigned 32-bit type brings
  // its sign back.
  record.download = static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(bytes, 4)));
  record.install = static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(bytes + 4, 4)));
  const std::uint64_t rate = Get(bytes + 8, 8);
  std::memcpy(&record.rateKBps, &rate, sizeof rate);
  record.downloadDone = static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(bytes + 16, 4)));
  return record;
}
