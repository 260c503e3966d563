/*
 * Turns a language index into the resource module path and the preferred UI languages, and hands
 * both to the platform. LanguageResourcePath and PreferredUILanguages only build values;
 * LoadLanguageResource and SetPreferredUILanguages apply them. Private font registration does not
 * depend on the language.
 */
#include "NuExplorer/Vesper/VesperLanguage.h"

#include <string>

#include "OrbCommon/ModulePath.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Gdi/Fonts.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/UILanguage.h"

namespace Vesper {

CString LanguageResourceWord(int languageIndex) { return languageIndex == 0 ? u"Korea" : u"English"; }

// The folder must end in a backslash, as none is added: "C:\P\" with index 1 gives
// "C:\P\KelmoDriveResourceEnglish_x64_MT.dll".
CString LanguageResourcePath(const CString& programFolder, int languageIndex) {
  CString path;
  path.Format(u"%s%s%s%s_%s_MT.dll", programFolder.GetString(), u"KelmoDriveResource",
              LanguageResourceWord(languageIndex).GetString(), u"", u"x64");
  return path;
}

std::vector<CString> PreferredUILanguages(int languageIndex) {
  if (languageIndex == 0) return {u"ko-KR", u"en-US"};
  if (languageIndex == 1) return {u"en-US", u"ko-KR"};
  return {};
}

void RegisterPrivateFonts() {
  static constexpr const char16_t* kFaces[] = {
      u"\\Font\\Pretendard-Black.ttf",      u"\\Font\\Pretendard-Bold.ttf",    u"\\Font\\Pretendard-ExtraBold.ttf",
      u"\\Font\\Pretendard-ExtraLight.ttf", u"\\Font\\Pretendard-Light.ttf",   u"\\Font\\Pretendard-Medium.ttf",
      u"\\Font\\Pretendard-Regular.ttf",    u"\\Font\\Pretendard-SemiBold.ttf", u"\\Font\\Pretendard-Thin.ttf"};
  CString folder = OrbCommon::GetModuleFilePath();
  // Cuts the last backslash off as well, which is why each face path starts with one.
  folder = folder.Left(folder.ReverseFind(u'\\'));
  for (const char16_t* face : kFaces) AddFontResourceExW((folder + face).GetString(), FR_PRIVATE, nullptr);
}

void LoadLanguageResource(int languageIndex) {
  OrbCommon::LoadResourceModule(LanguageResourcePath(OrbCommon::GetModuleDirPath(u""), languageIndex));
}

void SetPreferredUILanguages(int languageIndex) {
  const std::vector<CString> names = PreferredUILanguages(languageIndex);
  // An index other than 0 or 1 leaves the process's languages as they are.
  if (names.empty()) return;
  std::u16string list;
  for (const CString& name : names) {
    list.append(name.GetString(), name.GetLength());
    list.push_back(u'\0');
  }
  // A second NUL ends the list, so index 0 passes "ko-KR\0en-US\0\0".
  list.push_back(u'\0');
  ULONG count = 0;
  if (!SetProcessPreferredUILanguages(MUI_LANGUAGE_NAME, list.c_str(), &count)) {
    OrbLogger(u"Debug").Error("Failed to set preferred UI languages : {}", GetLastError());
  }
}

}  // namespace Vesper
