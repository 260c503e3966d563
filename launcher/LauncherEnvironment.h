// The launcher's environment: its user-interface language, the texts of its
// windows from "strings_localized.json" beside the program, and the
// product's data and logs folders of the user logged on at the console.
#pragma once

#include <string>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// 1028, 1033, 1041, 1042 or 2052: the user's UI language when it is one of
// these, else 1033. Worked out once per process.
WORD GetUserUILanguageId();
// Reads the texts' file when the table is empty; a file that cannot be read
// leaves it empty (and is read again at the next lookup).
void LoadLocalizedStringTable();
// True with the text replaced when the key is in the table; else false and
// the text unchanged.
bool LoadLocalizedString(CString& text, const std::string& key);
// The text of "TK_IDS_APP_NAME"; empty when it is missing.
CString GetLocalizedAppName();
// "<local application data>\Tavvo Kelmo Drive" of the user at the console,
// created when missing (as that user when this process runs as root); no
// trailing backslash.
CString GetProductDataFolder();
// Its "Logs" folder, created likewise.
CString GetLogsFolder();

namespace LauncherDetails {
// The UI language source (null: the system's) and the folder that holds the
// texts' file (empty: the program's); both forget the language and the table.
void SetUILanguageSource(LANGID (*source)());
void SetTextsFolder(CString folder);
}  // namespace LauncherDetails
