/*
 * Turns the locale environment into a Windows language id and holds the UI language choices made
 * on top of it. The user's id is worked out anew at each call, by cutting up the locale text and
 * searching a table. The thread's and the controls' ids use 0 for "not set" and then fall back to
 * that lookup. The preferred-language list stands apart from the ids: it is stored under a mutex
 * and handed out as a copy.
 */
#include "Platform/Win32/UILanguage.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "Platform/Win32/Error.h"
#include <string>
#include <string_view>

namespace {

constexpr LANGID kEnglishUnitedStates = 1033;

struct LanguageEntry {
  std::string_view language;  // ISO 639 code
  std::string_view region;    // ISO 3166 code; empty for the language's default
  LANGID id;
};

// The language's default id comes first, then its regional ids.
constexpr LanguageEntry kLanguages[] = {
    {"ar", "", 0x0401}, {"cs", "", 0x0405}, {"da", "", 0x0406}, {"de", "", 0x0407},
    {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"el", "", 0x0408}, {"en", "", 0x0409},
    {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009}, {"es", "", 0x0C0A},
    {"es", "MX", 0x080A}, {"fi", "", 0x040B}, {"fr", "", 0x040C}, {"fr", "BE", 0x080C},
    {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C}, {"he", "", 0x040D}, {"hu", "", 0x040E},
    {"id", "", 0x0421}, {"it", "", 0x0410}, {"ja", "", 0x0411}, {"ko", "", 0x0412},
    {"nb", "", 0x0414}, {"nl", "", 0x0413}, {"nl", "BE", 0x0813}, {"no", "", 0x0414},
    {"pl", "", 0x0415}, {"pt", "", 0x0816}, {"pt", "BR", 0x0416}, {"ro", "", 0x0418},
    {"ru", "", 0x0419}, {"sk", "", 0x041B}, {"sv", "", 0x041D}, {"th", "", 0x041E},
    {"tr", "", 0x041F}, {"uk", "", 0x0422}, {"vi", "", 0x042A}, {"zh", "", 0x0804},
    {"zh", "CN", 0x0804}, {"zh", "SG", 0x1004}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0404},
};

std::string_view LocaleText() {
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    // "de_AT:en" gives "de_AT"; without a colon, find answers npos and the whole text is kept. The
    // view points into the environment's own storage, so it must be used before the environment
    // changes.
    std::string_view text(language);
    return text.substr(0, text.find(':'));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

}  // namespace

LANGID GetUserDefaultUILanguage() {
  std::string_view locale = LocaleText();
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::size_t separator = locale.find_first_of("_-");
  const std::string_view language = locale.substr(0, separator);
  // Without the npos test, separator + 1 would wrap to 0 and "de" would become its own region.
  const std::string_view region = separator == std::string_view::npos ? std::string_view() : locale.substr(separator + 1);
  LANGID fallback = kEnglishUnitedStates;
  bool known = false;
  for (const LanguageEntry& entry : kLanguages) {
    if (entry.language != language) continue;
    // For "de_CH.UTF-8" the first "de" row sets the fallback 0x0407 and the search goes on to the
    // "CH" row, which answers 0x0807; "de_LU" keeps 0x0407.
    if (!known) {
      fallback = entry.id;
      known = true;
    }
    if (!region.empty() && entry.region == region) return entry.id;
  }
  return fallback;
}

namespace {
std::mutex g_preferredLock;
std::vector<std::u16string> g_preferred;
}  // namespace

BOOL SetProcessPreferredUILanguages(DWORD flags, PCWSTR languages, ULONG* count) {
  if (flags != MUI_LANGUAGE_NAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::u16string> list;
  // Each step skips a name and its NUL: "de-DE\0fr\0\0" moves on by 6, then by 3, and stops with
  // two entries. A null pointer gives an empty list, which clears the stored one.
  for (const char16_t* name = languages; name && *name; name += list.back().size() + 1) list.emplace_back(name);
  if (count) *count = static_cast<ULONG>(list.size());
  std::lock_guard guard(g_preferredLock);
  g_preferred = std::move(list);
  return TRUE;
}

namespace {
thread_local LANGID t_threadLanguage = 0;
std::atomic<LANGID> g_controlsLanguage{0};
}  // namespace

LANGID SetThreadUILanguage(LANGID language) {
  if (language != 0) t_threadLanguage = language;
  return GetThreadUILanguage();
}

LANGID GetThreadUILanguage() { return t_threadLanguage ? t_threadLanguage : GetUserDefaultUILanguage(); }

void InitMUILanguage(LANGID language) { g_controlsLanguage = language; }

LANGID GetMUILanguage() {
  // A single load, so the value tested is the value returned even if another thread sets it
  // meanwhile.
  const LANGID language = g_controlsLanguage;
  return language ? language : GetUserDefaultUILanguage();
}

namespace Platform {
std::vector<std::u16string> GetProcessPreferredUILanguageList() {
  std::lock_guard guard(g_preferredLock);
  return g_preferred;
}
}  // namespace Platform
