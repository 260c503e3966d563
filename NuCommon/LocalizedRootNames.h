// The user-interface language and the localized names of the drive's root
// folders: the name table, the process-wide current set and the rewriting of
// a path written with another language's root-folder name.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// The UI language id: "lang_id" under the product key, else the system's
// default UI language, which is then stored there. 1028, 1033, 1041, 1042 or
// 2052; any other id gives 1033 (the stored value is left as it is).
LANGID GetUILanguageId();

// Language codes of the name sets.
enum RootFolderLanguage : int {
  kRootFolderLanguageNone = 0,
  kRootFolderLanguageKorean = 1,
  kRootFolderLanguageEnglish = 2,
  kRootFolderLanguageJapanese = 3,
  kRootFolderLanguageChineseSimplified = 4,
  kRootFolderLanguageChineseTraditional = 5,
};

// One language's drive-relative root-folder paths (constant strings).
struct LocalizedRootNameSet {
  const char16_t* MyDrivePath;
  const char16_t* SharePath;
  const char16_t* SharedPath;
  const char16_t* SharingPath;
  const char16_t* FavoritePath;
  const char16_t* RecycleBinPath;
  const char16_t* InformationPath;
  const char16_t* CollaborativeDrivePath;
  const char16_t* MessagePath;
  const char16_t* NpkiPath;
  int Language;
};

// The set of a language code (1 to 5); English for any other code.
const LocalizedRootNameSet& GetRootNameSet(int language);

// The current set; English until SelectLocalizedRootNames runs. Written once
// at program start, before any other thread exists, and read-only afterwards.
extern LocalizedRootNameSet LocalizedRootNames;

// Fills LocalizedRootNames from GetUILanguageId.
void SelectLocalizedRootNames();

// Rewrites a root-folder name of another language at the start of a
// drive-relative path into the current language's name of the same role and
// returns the code of the language the path was written in; a path with the
// current language's names, or with no root name but a leading backslash,
// stays and gives the current code; any other path becomes empty and gives 0.
int GetRootFolderKind(CString& path);

// Whether the path is one of the drive's fixed root folders (My Drive,
// Share, Shared, Sharing, Favorite, Recycle Bin, Information, Collaborative
// Drive, Message) in any language; case and a trailing "\" are ignored.
bool IsFixedRootFolderPath(const CString& path);

// Whether the path lies directly inside the shared-with-me folder
// ("\Share\Shared" or its Korean form).
bool IsSharedWithMeChildPath(const CString& path);
