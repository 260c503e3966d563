// The user's interface language as a Windows language id, taken from the
// locale environment: the first of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG that is set and not empty.
#pragma once

#include "Platform/Win32/Types.h"

// ko 1042, ja 1041, zh_CN 2052, zh_TW and zh_HK 1028, other known languages
// their own id (de_DE 1031, en_GB 2057, ...), a language without a known
// region its default id; C, POSIX, nothing set or an unknown language 1033.
LANGID GetUserDefaultUILanguage();
