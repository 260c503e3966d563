// Case-insensitive comparison of wide texts, as names and paths are compared:
// each text up to its first NUL, each UTF-16 unit folded by the C library's
// tolower in the C locale (A-Z to a-z; every other unit as it is).
#pragma once

#include <string>
#include <string_view>

bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// Less-than under the same folding: unit by unit, a proper prefix first.
bool LessNoCase(std::u16string_view a, std::u16string_view b);

// The text up to its first NUL with the folding applied: equal keys for texts
// that are EqualsNoCase (for hashed sets and maps of texts).
std::u16string FoldNoCase(std::u16string_view text);

// The order of LessNoCase, for ordered sets and maps of texts.
struct NoCaseLess {
  bool operator()(std::u16string_view a, std::u16string_view b) const { return LessNoCase(a, b); }
};
