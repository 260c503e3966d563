// Unique names for the drive's shortcut entries: the (n+1)-th occurrence of
// a name takes suffix n of DuplicateNameSuffixes ("", " (A)" to " (Z)",
// " (a)" to " (z)").
#pragma once

#include <map>

#include "Platform/MFC/CString.h"

namespace NuUtility {

inline constexpr int kDuplicateNameSuffixCount = 53;

// Filled by the first counter; read-only afterwards.
extern CString DuplicateNameSuffixes[kDuplicateNameSuffixCount];

class DuplicateNameCounter {
 public:
  DuplicateNameCounter();

  int foldCase = 0;  // 0: names count without regard to case
  std::map<CString, int> counts;
};

}  // namespace NuUtility
