// The single byte range of a "Range: bytes=..." request header.
#pragma once

#include <cstdint>
#include <string>

namespace ts {

enum class RangeKind {
  Whole,          // no range, or one the server ignores (several ranges, bad syntax)
  Partial,        // [from, to] of the content, both ends included: 206
  Unsatisfiable,  // starts past the end (or asks for the last 0 bytes): 416
};

struct ByteRange {
  RangeKind kind = RangeKind::Whole;
  int64_t from = 0;
  int64_t to = -1;
};

// "bytes=a-b", "bytes=a-" and the suffix form "bytes=-n" of a content of size bytes.
ByteRange ParseByteRange(const std::string& header, int64_t size);

}  // namespace ts
