/*
 * Turns the locale environment variables into a Windows-style locale name, refusing values it
 * cannot express.
 */
#include "Platform/Win32/SystemLocale.h"

#include <cstdlib>
#include <string>

int GetSystemDefaultLocaleName(LPWSTR name, int length) {
  const char* value = nullptr;
  for (const char* variable : {"LC_ALL", "LANG"})
    if (const char* v = std::getenv(variable); v && *v) {
      value = v;
      break;
    }
  if (!value) return 0;
  std::string text(value);
  // Cuts at the first "." or "@"; without either, npos keeps the whole text.
  text = text.substr(0, text.find_first_of(".@"));
  if (text.empty() || text == "C" || text == "POSIX") return 0;
  std::u16string locale;
  for (char c : text) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '_' && c != '-') return 0;
    locale.push_back(c == '_' ? u'-' : static_cast<char16_t>(c));
  }
  // The terminator needs a place too: "en-US" has 5 characters, so length must be at least 6, and
  // 6 is returned.
  if (!name || length <= static_cast<int>(locale.size())) return 0;
  locale.copy(name, locale.size());
  name[locale.size()] = u'\0';
  return static_cast<int>(locale.size()) + 1;
}
