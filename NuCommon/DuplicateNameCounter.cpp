/*
 * Fills the shared suffix table when the first counter is constructed; counters constructed
 * meanwhile on other threads wait for it.
 */
#include "NuCommon/DuplicateNameCounter.h"

#include <mutex>

namespace NuUtility {

CString DuplicateNameSuffixes[kDuplicateNameSuffixCount];

DuplicateNameCounter::DuplicateNameCounter() {
  static std::once_flag filled;
  std::call_once(filled, [] {
    DuplicateNameSuffixes[0] = CString();
    for (int i = 0; i < 26; ++i) {
      // For i = 2 the entries are 3, " (C)", and 29, " (c)".
      DuplicateNameSuffixes[1 + i].Format(u" (%c)", static_cast<char16_t>(u'A' + i));
      DuplicateNameSuffixes[27 + i].Format(u" (%c)", static_cast<char16_t>(u'a' + i));
    }
  });
}

}  // namespace NuUtility
