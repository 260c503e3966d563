/*
 * Replaces a brand word that is unfit for names with "unknown" as a whole, rather than removing
 * single characters.
 */
#include "upgrader/engine/BrandName.h"

std::u16string SafeBrand(const std::u16string& brand) {
  if (brand.find(u"..") != std::u16string::npos) return u"unknown";
  for (char16_t unit : brand) {
    // 0x80 to 0x9f are the second block of control characters; 0xa0 and above pass.
    if (unit < 0x20 || unit == 0x7f || (unit >= 0x80 && unit < 0xa0) || unit == u'/' || unit == u'\\') return u"unknown";
  }
  return brand;
}
