#include "upgrader/StringUtil.h"

#include <stdexcept>

namespace StringUtil {
namespace {

constexpr std::string_view kWhiteSpace(" \t\n\v\f\r");

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
      out.push_back(lead);
      continue;
    }
    int more = 0;
    char32_t cp = 0;
    if (lead >= 0xC0 && lead <= 0xDF) {
      more = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      more = 3;
      cp = lead & 0x07;
    } else {
      BadConversion();  // a continuation byte without a lead, or 0xF8 and above
    }
    if (text.size() - i < static_cast<std::size_t>(more)) BadConversion();
    for (int k = 0; k < more; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i++]);
      if (c < 0x80 || c > 0xBF) BadConversion();
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < kSmallest[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) BadConversion();
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string ToLower(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

std::string ToUpper(std::string text) {
  for (char& c : text) c = Upper(c);
  return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> Split(std::string_view text, std::string_view delimiter, bool trim) {
  std::vector<std::string> pieces;
  auto add = [&](std::string_view piece) { pieces.push_back(trim ? Trim(piece) : std::string(piece)); };
  std::size_t start = 0;
  if (!delimiter.empty()) {
    for (std::size_t p = text.find(delimiter); p != std::string_view::npos; p = text.find(delimiter, start)) {
      add(text.substr(start, p - start));
      start = p + delimiter.size();
    }
  }
  add(text.substr(start));
  return pieces;
}

std::string ReplaceAll(std::string text, std::string_view search, std::string_view replacement) {
  ReplaceAllInPlace(text, search, replacement);
  return text;
}

std::string& ReplaceAllInPlace(std::string& text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return text;
  for (std::size_t p = text.find(search); p != std::string::npos; p = text.find(search, p + replacement.size())) {
    text.replace(p, search.size(), replacement);
  }
  return text;
}

std::string Trim(std::string_view text) { return TrimChars(text, kWhiteSpace); }

std::string TrimChars(std::string_view text, std::string_view set) {
  if (set.empty()) return std::string(text);
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return std::string();
  const std::size_t last = text.find_last_not_of(set);
  return std::string(text.substr(first, last - first + 1));
}

std::string TrimLeft(std::string_view text, char byte) {
  const std::size_t first = text.find_first_not_of(byte);
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string TrimRight(std::string_view text, char byte) {
  const std::size_t last = text.find_last_not_of(byte);
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

}  // namespace StringUtil
