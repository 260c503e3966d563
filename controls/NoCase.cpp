/*
 * Compares and folds texts by ASCII letter case only, each cut at its first NUL. The three
 * functions share UpToNul and Fold, so equality, order and hash key agree with one another.
 */
#include "controls/NoCase.h"

namespace {

std::u16string_view UpToNul(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  a = UpToNul(a);
  b = UpToNul(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool LessNoCase(std::u16string_view a, std::u16string_view b) {
  a = UpToNul(a);
  b = UpToNul(b);
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = Fold(a[i]), y = Fold(b[i]);
    // Folding is to lower case, so "_" (95) comes before "B", which counts as "b" (98).
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::u16string FoldNoCase(std::u16string_view text) {
  text = UpToNul(text);
  std::u16string key(text);
  for (char16_t& c : key) c = Fold(c);
  return key;
}
