// The upgrader's stateless text functions: UTF-8 and UTF-16 conversion, ASCII
// case, prefix and suffix tests, splitting, replacing and trimming. They work
// on bytes: bytes of 0x80 and above are never letters nor white space, and
// nothing depends on the user's locale. White space is exactly space, tab,
// LF, VT, FF and CR.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace StringUtil {

// Strict UTF-8 decoding; characters above U+FFFF become surrogate pairs.
// Throws std::range_error("bad conversion") on a stray continuation byte, a
// missing or bad continuation byte, a text that ends inside a sequence, a
// lead byte of 0xF8 or above, an over-long form, an encoded surrogate or a
// value above U+10FFFF.
std::u16string Utf8ToWide(std::string_view text);
// UTF-8 encoding; a surrogate pair becomes one four-byte sequence, a lone
// surrogate U+FFFD. Never fails.
std::string WideToUtf8(std::u16string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToLower(std::string text);
std::string ToUpper(std::string text);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

// The pieces between the occurrences of the delimiter, left to right, empty
// pieces included: one piece more than there are occurrences. With trim set
// each piece is trimmed. An empty delimiter gives the whole text as one piece.
std::vector<std::string> Split(std::string_view text, std::string_view delimiter, bool trim);

// Replaces every occurrence of search, left to right; an inserted
// replacement is never searched again. An empty search changes nothing.
std::string ReplaceAll(std::string text, std::string_view search, std::string_view replacement);
std::string& ReplaceAllInPlace(std::string& text, std::string_view search, std::string_view replacement);

std::string Trim(std::string_view text);
// Without leading and trailing bytes of the set; an empty set changes nothing.
std::string TrimChars(std::string_view text, std::string_view set);
std::string TrimLeft(std::string_view text, char byte);
std::string TrimRight(std::string_view text, char byte);

}  // namespace StringUtil
