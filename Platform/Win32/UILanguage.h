// The user's interface language as a Windows language id, taken from the
// locale environment: the first of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG that is set and not empty.
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

// ko 1042, ja 1041, zh_CN 2052, zh_TW and zh_HK 1028, other known languages
// their own id (de_DE 1031, en_GB 2057, ...), a language without a known
// region its default id; C, POSIX, nothing set or an unknown language 1033.
LANGID GetUserDefaultUILanguage();

#define MUI_LANGUAGE_NAME 0x8u

// The process's preferred UI languages: `languages` holds `count` names,
// each ended by a NUL, and one more NUL. Only MUI_LANGUAGE_NAME is taken
// (ERROR_INVALID_PARAMETER otherwise). The list is kept for the process;
// nothing of this layer chooses texts by it.
BOOL SetProcessPreferredUILanguages(DWORD flags, PCWSTR languages, ULONG* count);

// The calling thread's UI language: the user's until the thread sets one.
// Nothing of this layer chooses texts by it. SetThreadUILanguage answers
// the language set (0 leaves it as it is).
LANGID SetThreadUILanguage(LANGID language);
LANGID GetThreadUILanguage();

// The common controls' language for the process, kept as set; nothing of
// this layer chooses texts by it. The user's until set.
void InitMUILanguage(LANGID language);
LANGID GetMUILanguage();

namespace Platform {
// The list last set, in order.
std::vector<std::u16string> GetProcessPreferredUILanguageList();
}  // namespace Platform
