/*
 * Splits the cookie text in one scan from left to right. A piece with an attribute name fills the
 * pending cookie, any other name closes the one before and starts the next, and the end of the
 * text closes the last.
 */
#include "NuExplorer/Dialogs/Terms/TermsCookies.h"

#include <cerrno>
#include <cstdlib>

#include "Platform/Text/CodePage.h"

namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

// strtod must use up the whole text: "1767225600" gives a number, while "Thu, 01 Jan 2026" stops
// at its first letter and gives nothing. A number out of range sets errno and is refused too.
std::optional<double> Seconds(const std::u16string& text) {
  const std::string narrow = Platform::Utf16ToUtf8(text);
  if (narrow.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(narrow.c_str(), &end);
  if (errno != 0 || end == narrow.c_str() || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

std::vector<TermsCookie> ParseTermsCookies(const std::u16string& text) {
  std::vector<TermsCookie> cookies;
  TermsCookie pending;
  const auto flush = [&] {
    // Attributes that never met a name are dropped: "path=/" alone gives no cookie.
    if (!pending.name.empty()) cookies.push_back(pending);
    pending = TermsCookie();
  };
  std::size_t at = 0;
  while (at < text.size()) {
    // "([^=;]+)(=([^;]*))?[;\s]*": a name needs at least one character.
    if (text[at] == u'=' || text[at] == u';') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && text[end] != u'=' && text[end] != u';') ++end;
    std::u16string name = text.substr(at, end - at);
    std::u16string value;
    if (end < text.size() && text[end] == u'=') {
      // The value runs to the next ";", so a further "=" belongs to it: "a=b=c" gives "b=c".
      std::size_t valueEnd = end + 1;
      while (valueEnd < text.size() && text[valueEnd] != u';') ++valueEnd;
      value = text.substr(end + 1, valueEnd - end - 1);
      end = valueEnd;
    }
    while (end < text.size() && (text[end] == u';' || IsSpace(text[end]))) ++end;
    at = end;

    if (name == u"path") {
      pending.path = value;
    } else if (name == u"domain") {
      pending.domain = value;
    } else if (name == u"HttpOnly") {
      pending.httpOnly = true;
    } else if (name == u"Secure") {
      pending.secure = true;
    } else if (name == u"SameSite") {
    } else if (name == u"Expires") {
      if (std::optional<double> seconds = Seconds(value)) pending.expires = seconds;
    } else {
      // A new cookie; attributes before the first name stay for it.
      if (!pending.name.empty()) flush();
      pending.name = std::move(name);
      pending.value = std::move(value);
    }
  }
  flush();
  return cookies;
}
