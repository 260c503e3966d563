/*
 * Implements the byte-wise text helpers on string views and strings, without any shared state. The
 * case functions all go through Lower and Upper, Trim is TrimChars with the fixed white-space set,
 * and ReplaceAll works on its own copy through ReplaceAllInPlace. The results are new strings,
 * except that ReplaceAllInPlace changes its argument and returns a reference to it.
 */
#include "upgrader/StringUtil.h"

#include <stdexcept>

#include "Platform/Text/CodePage.h"

namespace StringUtil {
namespace {

constexpr std::string_view kWhiteSpace(" \t\n\v\f\r");

// Only A to Z are mapped, by plain comparison and not by tolower, so the locale and bytes of UTF-8
// sequences play no part.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
  // MultiByteToWideChar treats a length of 0 as an error, so an empty text must return here or it
  // would throw below.
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // The first call only measures, and MB_ERR_INVALID_CHARS makes it fail on malformed input; the
  // second call then converts the same bytes into a buffer of exactly that size.
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) throw std::range_error("bad conversion");
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), needed);
  return out;
}

std::string WideToUtf8(std::u16string_view text) { return Platform::Utf16ToUtf8(text); }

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
  // The length test comes first, so a prefix longer than the text is simply no match.
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The same length test keeps the subtraction from wrapping below zero, which would make compare
  // throw.
  return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> Split(std::string_view text, std::string_view delimiter, bool trim) {
  std::vector<std::string> pieces;
  auto add = [&](std::string_view piece) { pieces.push_back(trim ? Trim(piece) : std::string(piece)); };
  std::size_t start = 0;
  if (!delimiter.empty()) {
    // "a,,b" split at "," adds "a" and an empty piece here, and the tail "b" after the loop.
    for (std::size_t p = text.find(delimiter); p != std::string_view::npos; p = text.find(delimiter, start)) {
      add(text.substr(start, p - start));
      start = p + delimiter.size();
    }
  }
  // The tail is added even when empty, so the result has at least one piece, also for an empty
  // text.
  add(text.substr(start));
  return pieces;
}

std::string ReplaceAll(std::string text, std::string_view search, std::string_view replacement) {
  ReplaceAllInPlace(text, search, replacement);
  return text;
}

std::string& ReplaceAllInPlace(std::string& text, std::string_view search, std::string_view replacement) {
  // An empty search would match at every position and the loop would not end.
  if (search.empty()) return text;
  // The search resumes behind the inserted text: "a" to "aa" in "aba" gives "aaba", resumes at 2,
  // finds 3 and ends with "aabaa".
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
  // For "  ab " first is 2 and last is 3, so two bytes are kept.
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
