// The user-interface language's resources: the private fonts, the
// language resource module and the process's preferred UI languages.
#pragma once

#include <vector>

#include "Platform/MFC/CString.h"

namespace Vesper {

// "Korea" for language index 0, "English" for every other.
CString LanguageResourceWord(int languageIndex);
// "<program folder>KelmoDriveResource<word>_x64_MT.dll".
CString LanguageResourcePath(const CString& programFolder, int languageIndex);
// "ko-KR", "en-US" for 0; "en-US", "ko-KR" for 1; none for the others.
std::vector<CString> PreferredUILanguages(int languageIndex);

// Registers the nine faces of "<program folder>\Font" for this process;
// missing files register nothing.
void RegisterPrivateFonts();
void LoadLanguageResource(int languageIndex);
void SetPreferredUILanguages(int languageIndex);

}  // namespace Vesper
