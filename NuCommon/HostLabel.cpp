/*
 * Tests a text against the DNS label rules with plain ASCII ranges, so accented or full-width
 * letters are refused.
 */
#include "NuCommon/HostLabel.h"

namespace NuUtility {

bool IsHostLabel(std::u16string_view label) {
  // Emptiness is tested first because front and back need a character.
  if (label.empty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-') return false;
  for (char16_t c : label) {
    const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    if (!alnum && c != u'-') return false;
  }
  return true;
}

}  // namespace NuUtility
