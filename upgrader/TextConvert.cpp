/*
 * Offers two pairs of UTF-8 and UTF-16 conversions: one through the platform's code-page
 * functions, which stops at the first 0 unit, and one through POCO, which is given the full
 * length.
 */
#include <Poco/UnicodeConverter.h>

#include "Platform/Text/CodePage.h"
#include "upgrader/SystemUtil.h"

// Without a 0 unit find gives npos, and substr then keeps the whole text.
std::string WideToUtf8(std::u16string_view text) { return Platform::Utf16ToUtf8(text.substr(0, text.find(u'\0'))); }

std::u16string Utf8ToWideSys(std::string_view text) { return Platform::Utf8ToUtf16(text.substr(0, text.find('\0'))); }

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  // The cast only renames the 16-bit unit type; the length is passed in units, not bytes.
  Poco::UnicodeConverter::convert(reinterpret_cast<const Poco::UTF16Char*>(text.data()), text.size(), out);
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  Poco::UTF16String converted;
  Poco::UnicodeConverter::convert(text.data(), text.size(), converted);
  return std::u16string(converted.begin(), converted.end());
}
