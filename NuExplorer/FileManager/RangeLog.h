// The byte ranges written into a cache file, kept sorted by start and merged
// so that no two ranges overlap or touch.
#pragma once

#include <cstdint>
#include <vector>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"

class CRangeLog {
 public:
  struct Range {
    std::int64_t start;
    std::int64_t length;
  };

  void Add(std::int64_t start, std::int64_t length);
  void Clear();
  // The bytes written contiguously from offset 0.
  std::int64_t WrittenPrefix();
  std::vector<Range> Ranges();
  // "Origin Size: N\r\n" and one "Start:S, End:E\r\n" a range.
  CString Describe();

 private:
  std::int64_t PrefixLocked() const;

  OrbCommon::CLockObject m_Lock{CString()};
  std::vector<Range> m_Ranges;
};
