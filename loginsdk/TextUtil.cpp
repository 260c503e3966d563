/*
 * Implements the text helpers as free functions that share no changing state. The templates in the
 * unnamed namespace carry the replacing, splitting and trimming for both narrow and UTF-16 text,
 * and the public overloads only choose the type. Percent-encoding and the digests work on bytes,
 * so UTF-16 callers convert to UTF-8 first.
 */
#include "loginsdk/TextUtil.h"

#include "Platform/Text/LCMap.h"
#include "loginsdk/KeyExchange.h"
#include "loginsdk/Sha256.h"

namespace LoginSDK {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Letters past F count on, up to 35 for Z, and any other character gives 0. UrlDecode therefore
// has to handle values above a byte.
int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  return 0;
}

template <class Str>
void ReplaceAllIn(Str& text, const Str& search, const Str& replacement) {
  if (search.empty()) return;
  // Going on behind the inserted text lets the replacement contain the search text without an
  // endless loop: "a" to "aa" turns "aba" into "aabaa".
  for (size_t pos = text.find(search); pos != Str::npos; pos = text.find(search, pos + replacement.size()))
    text.replace(pos, search.size(), replacement);
}

template <class Str>
std::vector<Str> Split(const Str& text, typename Str::value_type separator) {
  std::vector<Str> pieces;
  size_t start = 0;
  // "a,,b," gives "a", "" and "b": after the last comma start equals the size, so the loop ends
  // without another piece.
  while (start < text.size()) {
    const size_t end = text.find(separator, start);
    if (end == Str::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

template <class Str>
Str Trim(const Str& text, const Str& set) {
  const size_t first = text.find_first_not_of(set);
  // Text that is empty or made up only of characters of the set ends here. Past this point a last
  // character to keep must exist too, so the length below cannot wrap.
  if (first == Str::npos) return Str();
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace

std::string ToBase64(const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  return Base64Encode(Bytes(p, p + length));
}

std::string UrlEncodeBytes(const std::string& bytes) {
  std::string out;
  // The bytes are taken as unsigned, since a negative char would give a negative index into the
  // hex table.
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
  return out;
}

std::u16string UrlEncode(const std::u16string& text) {
  const std::string encoded = UrlEncodeBytes(Utf16ToUtf8(text));
  // The encoded text is plain ASCII, so each byte can be widened to one UTF-16 unit.
  return std::u16string(encoded.begin(), encoded.end());
}

std::u16string UrlDecode(const std::u16string& text) {
  std::u16string out;
  std::string bytes;  // a run of %XY bytes, decoded as UTF-8 when it ends
  // Bytes are collected first because one character can span several escapes: "%C3%A9" gives the
  // bytes C3 and A9, which decode together to U+00E9.
  auto flush = [&] {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
      char32_t cp = 0;
      int length = 0;
      if (DecodeUtf8Sequence(p, bytes.size(), i, cp, length)) {
        AppendUtf16(out, cp);
        i += static_cast<size_t>(length);
      } else {
        out += static_cast<char16_t>(p[i]);
        ++i;
      }
    }
    bytes.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Two characters must follow the percent sign; in a text ending in "%4" both characters are
    // kept as they are.
    if (c == u'%' && i + 2 < text.size()) {
      const int value = DigitValue(text[i + 1]) * 16 + DigitValue(text[i + 2]);
      i += 2;
      if (value < 0x100) {
        bytes += static_cast<char>(value);
        continue;
      }
      // "%ZZ" gives 35 * 16 + 35 = 595, which does not fit a byte and becomes a single unit. The
      // pending bytes go out first to keep the order.
      flush();
      out += static_cast<char16_t>(value);  // digits beyond hex give values past a byte
      continue;
    }
    flush();
    // Only a literal plus becomes a blank; "%2B" takes the byte path above and stays a plus.
    out += c == u'+' ? u' ' : c;
  }
  flush();
  return out;
}

std::string HmacSha256Base64(const std::string& message, const std::string& key) {
  HmacSha256Context mac(key.data(), key.size());
  mac.Update(message.data(), message.size());
  const Digest256 digest = mac.Final();
  // The Base64 is taken of the 32 raw digest bytes, not of their hex text.
  return ToBase64(digest.data(), digest.size());
}

std::string Sha256Hex(const std::string& bytes) {
  static constexpr char kHexLower[] = "0123456789abcdef";
  Sha256Context sha;
  sha.Update(bytes.data(), bytes.size());
  std::string hex;
  for (uint8_t b : sha.Final()) {
    hex += kHexLower[b >> 4];
    hex += kHexLower[b & 15];
  }
  return hex;
}

void ReplaceAll(std::u16string& text, const std::u16string& search, const std::u16string& replacement) {
  ReplaceAllIn(text, search, replacement);
}
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  ReplaceAllIn(text, search, replacement);
}

std::vector<std::string> SplitByChar(const std::string& text, char separator) { return Split(text, separator); }
std::vector<std::u16string> SplitByChar(const std::u16string& text, char16_t separator) {
  return Split(text, separator);
}

std::vector<std::u16string> SplitByText(const std::u16string& text, const std::u16string& separator) {
  std::vector<std::u16string> pieces;
  // An empty separator would be found at the same place again and again, and the loop below would
  // not end.
  if (separator.empty()) return pieces;
  size_t start = 0;
  for (size_t end = text.find(separator); end != std::u16string::npos; end = text.find(separator, start)) {
    pieces.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return pieces;
}

std::u16string TrimWhiteSpace(const std::u16string& text) { return Trim(text, std::u16string(u" \t\n\v\f\r")); }
std::string TrimCharSet(const std::string& text, const std::string& set) { return Trim(text, set); }
std::u16string TrimCharSet(const std::u16string& text, const std::u16string& set) { return Trim(text, set); }

std::u16string ToHalfWidth(const std::u16string& text) {
  if (text.empty()) return text;
  const int length = static_cast<int>(text.size());
  // The first call only asks for the length. The source length is passed explicitly, so no
  // terminating zero is counted, and if either call fails the text is returned unchanged.
  const int needed = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_HALFWIDTH, text.data(), length, nullptr, 0);
  if (needed <= 0) return text;
  std::u16string out(static_cast<size_t>(needed), u'\0');
  const int written = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_HALFWIDTH, text.data(), length, out.data(), needed);
  if (written <= 0) return text;
  out.resize(static_cast<size_t>(written));
  return out;
}

// Changes only A to Z, whatever the locale; other letters keep their case.
std::u16string ToLowerAscii(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  return out;
}

bool IsPhoneNumberText(const std::string& text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == ' ' || c == '-')) return false;
  return true;
}

// Names are compared with case, and the first match wins. Looking for "a" in "ab=1; a=2" skips the
// first pair, because "b" and not "=" follows the name, and gives "2". On false, value is left
// untouched.
bool GetCookieValue(const std::u16string& cookie, const std::u16string& name, std::u16string& value) {
  if (name.empty()) return false;
  size_t start = 0;
  while (start <= cookie.size()) {
    size_t end = cookie.find(u';', start);
    if (end == std::u16string::npos) end = cookie.size();
    size_t pairStart = start;
    while (pairStart < end && cookie[pairStart] == u' ') ++pairStart;
    // The pair must be longer than the name, so the character tested for "=" still lies inside it.
    if (end - pairStart > name.size() && cookie.compare(pairStart, name.size(), name) == 0 &&
        cookie[pairStart + name.size()] == u'=') {
      value = cookie.substr(pairStart + name.size() + 1, end - pairStart - name.size() - 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace LoginSDK
