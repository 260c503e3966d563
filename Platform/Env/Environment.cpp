/*
 * Expands "%NAME%" in UTF-16 text from the process environment. The text is scanned from left to
 * right, and each candidate name goes through Value, which converts to UTF-8, asks Lookup and
 * falls back to the temporary folder for two names. The result is built in full before the buffer
 * size is looked at, so a call without a buffer measures it.
 */
#include "Platform/Env/Environment.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Env/TempFolder.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

extern char** environ;

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::optional<std::string> Lookup(const std::string& name) {
  if (const char* exact = std::getenv(name.c_str())) return std::string(exact);
  for (char** e = environ; e && *e; ++e) {
    const char* entry = *e;
    std::size_t i = 0;
    while (i < name.size() && entry[i] && Fold(entry[i]) == Fold(name[i])) ++i;
    // The "=" must follow directly, so a name that is only the start of a longer one does not
    // match.
    if (i == name.size() && entry[i] == '=') return std::string(entry + i + 1);
  }
  return std::nullopt;
}

std::optional<std::u16string> Value(const std::u16string& name) {
  if (auto v = Lookup(Platform::Utf16ToUtf8(name))) return Platform::Utf8ToUtf16(*v);
  std::string folded = Platform::Utf16ToUtf8(name);
  for (char& c : folded) c = Fold(c);
  if (folded == "temp" || folded == "tmp") {
    return Platform::FromNativePath(Platform::GetTempFolderNative());
  }
  return std::nullopt;
}

}  // namespace

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source || (!destination && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string text(source), out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find(u'%', pos);
    if (open == std::u16string::npos) break;
    std::size_t close = text.find(u'%', open + 1);
    if (close == std::u16string::npos) break;
    out.append(text, pos, open - pos);
    std::u16string name = text.substr(open + 1, close - open - 1);
    // An empty name never matches, so in "100%%KD_SAMPLE%" the first "%" is kept and the second
    // opens the variable.
    auto value = name.empty() ? std::nullopt : Value(name);
    if (value) {
      out += *value;
      pos = close + 1;
    } else {
      out += u'%';  // not a variable: keep this "%" and look again from the second one
      out += name;
      // The closing "%" may open the next name: with only B set, "%A%B%" gives "%A" and then B's
      // value.
      pos = close;
    }
  }
  out.append(text, pos, std::u16string::npos);
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (destination && size >= needed) {
    out.copy(destination, out.size());
    destination[out.size()] = 0;
  }
  return needed;
}
