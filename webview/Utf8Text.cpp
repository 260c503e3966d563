/*
 * Converts between UTF-8 and UTF-16 by way of single code points. DecodeUtf8Sequence and
 * AppendUtf16 do one character each and Utf8ToUtf16 loops over them; Utf16ToUtf8 joins surrogate
 * pairs and hands each code point to AppendUtf8.
 */
#include "webview/Utf8Text.h"

#include <stdexcept>

namespace LoginSDK {
namespace {

// Puts the high bits into the lead byte and six bits into each byte after it: 0x20AC becomes E2 82
// AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the UTF-8 sequence a lead byte starts, 0 when it starts none.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 0;
}

}  // namespace

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

bool DecodeUtf8Sequence(const unsigned char* p, size_t n, size_t i, char32_t& cp, int& length) {
  // Reads p[i] before any check against n, so the caller must pass i below n.
  length = SequenceLength(p[i]);
  if (length == 0 || i + static_cast<size_t>(length) > n) return false;
  // Indexed by the sequence length; each mask strips the length marker from the lead byte.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  cp = p[i] & kLeadMask[length];
  for (int k = 1; k < length; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  // Four bytes can carry values up to 0x1FFFFF, beyond the last code point.
  return cp <= 0x10FFFF;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  // Three bytes per unit is the most that can be needed: a surrogate pair takes four bytes for two
  // units.
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i skips the second
      // half of the pair.
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    int length = 0;
    if (!DecodeUtf8Sequence(p, text.size(), i, cp, length)) throw std::range_error("bad conversion");
    AppendUtf16(out, cp);
    i += static_cast<size_t>(length);
  }
  return out;
}

std::u16string Utf8ToUtf16OrBytes(const std::string& text) {
  try {
    return Utf8ToUtf16(text);
  } catch (const std::range_error&) {
    std::u16string out;
    out.reserve(text.size());
    // Read as unsigned char so that byte 0xE9 becomes 0x00E9 and is not sign-extended to 0xFFE9.
    for (unsigned char c : text) out += static_cast<char16_t>(c);
    return out;
  }
}

}  // namespace LoginSDK
