/*
 * Escapes bytes as wide text and reverses it, one byte at a time with no regard to UTF-8
 * sequences. UrlEncode converts to UTF-8 first, escapes the bytes, then rewrites the escaped
 * spaces.
 */
#include "security/PercentEncoding.h"

#include <cstring>
#include <new>

#include "OrbCommon/StringUtil.h"

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

WCHAR* PercentEncode(const char* bytes, const char* keep) {
  if (bytes == nullptr) return nullptr;
  if (keep == nullptr) keep = "";
  static const char hex[] = "0123456789ABCDEF";
  const std::size_t n = std::strlen(bytes);
  // Worst case is three units for each byte; the zero fill below also supplies the terminator.
  WCHAR* out = static_cast<WCHAR*>(::operator new((3 * n + 1) * sizeof(WCHAR)));
  std::memset(out, 0, (3 * n + 1) * sizeof(WCHAR));
  WCHAR* o = out;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // strchr would also match the terminator of keep, but c is never 0 because strlen bounds the
    // loop.
    if (IsAsciiAlnum(c) || std::strchr(keep, c) != nullptr) {
      *o++ = c;
    } else {
      *o++ = u'%';
      *o++ = static_cast<WCHAR>(hex[c >> 4]);
      *o++ = static_cast<WCHAR>(hex[c & 15]);
    }
  }
  return out;
}

char* PercentDecode(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = 0;
  while (text[n]) ++n;
  char* out = static_cast<char*>(::operator new(n + 1));
  std::memset(out, 0, n + 1);
  char* o = out;
  for (std::size_t i = 0; i < n;) {
    if (text[i] == u'%') {
      WCHAR pair[3] = {};
      std::size_t taken = 0;
      // Takes fewer than two characters at the end of the text: a final "%4" converts just "4".
      for (; taken < 2 && i + 1 + taken < n; ++taken) pair[taken] = static_cast<WCHAR>(text[i + 1 + taken] & 0xFF);
      *o++ = static_cast<char>(StringToInt(CString(pair), 16) & 0xFF);
      i += 1 + taken;
    } else {
      *o++ = static_cast<char>(text[i] & 0xFF);
      ++i;
    }
  }
  return out;
}

CPHP::~CPHP() = default;

CString CPHP::UrlEncode(CString text) const {
  char* utf8 = WideToUtf8(text.GetString());
  if (utf8 == nullptr) return CString();
  WCHAR* encoded = PercentEncode(utf8, "-._");
  ::operator delete(utf8);
  CString result(encoded);
  ::operator delete(encoded);
  // A literal "%" is already "%25" and a "+" is "%2B", so "%20" can only be a space: "a b+c"
  // becomes "a+b%2Bc".
  result.Replace(u"%20", u"+");
  return result;
}
