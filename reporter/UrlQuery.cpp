/*
 * Turns text into a query value by encoding its UTF-8 bytes one at a time.
 */
#include "reporter/UrlQuery.h"

#include "Platform/Text/CodePage.h"

CString QueryValue(const CString& value) {
  static const char hex[] = "0123456789ABCDEF";
  const std::string utf8 =
      Platform::Utf16ToUtf8(std::u16string_view(value.GetString(), static_cast<std::size_t>(value.GetLength())));
  std::u16string out;
  // Unsigned, so that bytes from 0x80 up still index the digits correctly: é is C3 A9 and gives
  // %C3%A9.
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char16_t>(c);
    } else {
      out += u'%';
      out += static_cast<char16_t>(hex[c >> 4]);
      out += static_cast<char16_t>(hex[c & 15]);
    }
  }
  return CString(out.c_str());
}
