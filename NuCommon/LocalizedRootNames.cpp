/*
 * Holds the root-folder names of five languages and translates paths between them.
 * SelectLocalizedRootNames maps the UI language id to one set and copies it into the global
 * LocalizedRootNames. GetRootFolderKind reads that global to decide which names count as current,
 * so the selection has to run first; the two path tests at the end look at fixed languages and do
 * not depend on it.
 */
#include "NuCommon/LocalizedRootNames.h"

#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/Registry.h"
#include "Platform/Win32/UILanguage.h"

namespace {

constexpr LocalizedRootNameSet kKorean = {
    u"\\내 드라이브", u"\\공유", u"\\공유\\공유받은", u"\\공유\\공유한", u"\\즐겨찾기",      u"\\휴지통",
    u"\\정보",        u"\\공용 드라이브", u"\\메시지방", u"\\내 드라이브\\NPKI", kRootFolderLanguageKorean};
constexpr LocalizedRootNameSet kEnglish = {
    u"\\My Drive",   u"\\Share",   u"\\Share\\Shared", u"\\Share\\Sharing",        u"\\Favorite", u"\\Recycle Bin",
    u"\\Information", u"\\Collaborative Drive", u"\\Message", u"\\My Drive\\NPKI", kRootFolderLanguageEnglish};
constexpr LocalizedRootNameSet kJapanese = {
    u"\\マイドライブ", u"\\Share",        u"\\Share\\Shared", u"\\Share\\Sharing",         u"\\Favorite", u"\\Recycle Bin",
    u"\\Information", u"\\共有ドライブ", u"\\トークルーム",  u"\\マイドライブ\\NPKI", kRootFolderLanguageJapanese};
constexpr LocalizedRootNameSet kChinese = {
    u"\\我的Drive",   u"\\Share",     u"\\Share\\Shared", u"\\Share\\Sharing",     u"\\Favorite", u"\\Recycle Bin",
    u"\\Information", u"\\共用Drive", u"\\聊天室",        u"\\我的Drive\\NPKI", kRootFolderLanguageChineseSimplified};

bool StartsWith(const CString& path, const char16_t* name) {
  // The comparison is exact, including case. A path shorter than the name yields a shorter piece
  // and simply does not match.
  return path.View().substr(0, std::char_traits<char16_t>::length(name)) == name;
}

// The roles that are translated, in the order they are tried.
using Role = const char16_t* LocalizedRootNameSet::*;
// Each entry is a pointer to member, so one role picks the matching name out of both the foreign
// and the current set.
constexpr Role kTranslatedRoles[] = {
    &LocalizedRootNameSet::MyDrivePath,    &LocalizedRootNameSet::SharedPath,
    &LocalizedRootNameSet::SharingPath,    &LocalizedRootNameSet::FavoritePath,
    &LocalizedRootNameSet::RecycleBinPath, &LocalizedRootNameSet::CollaborativeDrivePath,
    &LocalizedRootNameSet::MessagePath,
};
// SharePath also covers the Shared and Sharing folders, whose paths begin with it in every set.
constexpr Role kOwnRoles[] = {
    &LocalizedRootNameSet::MyDrivePath,    &LocalizedRootNameSet::SharePath,
    &LocalizedRootNameSet::FavoritePath,   &LocalizedRootNameSet::RecycleBinPath,
    &LocalizedRootNameSet::CollaborativeDrivePath, &LocalizedRootNameSet::MessagePath,
};

}  // namespace

// Initialized from a constant, so it already holds English names when other objects are
// constructed at load time.
LocalizedRootNameSet LocalizedRootNames = kEnglish;

LANGID GetUILanguageId() {
  auto id = static_cast<LANGID>(OrbCommon::RegReadDword(HKEY_CURRENT_USER, kProductRegistryKey, u"lang_id", 0));
  // A missing value and a stored 0 are treated alike. The system's id is stored before the mapping
  // below: 1036 is saved as 1036 but returned as 1033.
  if (id == 0) {
    id = GetUserDefaultUILanguage();
    OrbCommon::RegWriteDword(HKEY_CURRENT_USER, kProductRegistryKey, u"lang_id", id, false);
  }
  switch (id) {
    case 1028:
    case 1033:
    case 1041:
    case 1042:
    case 2052:
      return id;
    default:
      return 1033;
  }
}

const LocalizedRootNameSet& GetRootNameSet(int language) {
  switch (language) {
    case kRootFolderLanguageKorean:
      return kKorean;
    case kRootFolderLanguageJapanese:
      return kJapanese;
    case kRootFolderLanguageChineseSimplified:
      return kChinese;
    case kRootFolderLanguageChineseTraditional: {
      // Shares the Simplified Chinese names and differs only in its code. It is static because the
      // function returns a reference to it.
      static constexpr LocalizedRootNameSet kTraditional = [] {
        LocalizedRootNameSet set = kChinese;
        set.Language = kRootFolderLanguageChineseTraditional;
        return set;
      }();
      return kTraditional;
    }
    default:
      return kEnglish;
  }
}

void SelectLocalizedRootNames() {
  switch (GetUILanguageId()) {
    case 1042:
      LocalizedRootNames = GetRootNameSet(kRootFolderLanguageKorean);
      break;
    case 1041:
      LocalizedRootNames = GetRootNameSet(kRootFolderLanguageJapanese);
      break;
    case 2052:
      LocalizedRootNames = GetRootNameSet(kRootFolderLanguageChineseSimplified);
      break;
    case 1028:
      LocalizedRootNames = GetRootNameSet(kRootFolderLanguageChineseTraditional);
      break;
    default:
      LocalizedRootNames = GetRootNameSet(kRootFolderLanguageEnglish);
      break;
  }
}

int GetRootFolderKind(CString& path) {
  const LocalizedRootNameSet& current = LocalizedRootNames;
  // The current names must be tried first because sets share some of them: under Japanese,
  // "\Share\Shared" has to give 3 and not match the English set.
  for (Role role : kOwnRoles)
    if (StartsWith(path, current.*role)) return current.Language;
  // Lower codes win where sets agree: under English, a path in the Chinese names gives 4, never 5.
  for (int language = kRootFolderLanguageKorean; language <= kRootFolderLanguageChineseTraditional; ++language) {
    if (language == current.Language) continue;
    const LocalizedRootNameSet& other = GetRootNameSet(language);
    for (Role role : kTranslatedRoles) {
      if (StartsWith(path, other.*role)) {
        // The name was just found at the very start, so the first occurrence is the right one.
        // Under English, "\マイドライブ\a" becomes "\My Drive\a" and the result is 3.
        path = OrbCommon::ReplaceFirst(path, other.*role, current.*role, true);
        return language;
      }
    }
  }
  if (StartsWith(path, u"\\")) return current.Language;  // "\NPKI" included
  path.Empty();
  return kRootFolderLanguageNone;
}

bool IsFixedRootFolderPath(const CString& path) {
  for (int language = kRootFolderLanguageKorean; language <= kRootFolderLanguageChineseTraditional; ++language) {
    const LocalizedRootNameSet& set = GetRootNameSet(language);
    // The NPKI folder is left out, so "\My Drive\NPKI" does not count as fixed.
    for (const char16_t* root : {set.MyDrivePath, set.SharePath, set.SharedPath, set.SharingPath, set.FavoritePath,
                                 set.RecycleBinPath, set.InformationPath, set.CollaborativeDrivePath, set.MessagePath})
      if (root && OrbCommon::IsSamePath(path, root)) return true;
  }
  return false;
}

bool IsSharedWithMeChildPath(const CString& path) {
  // Two languages cover all five, since the Japanese and both Chinese sets use the English
  // "\Share\Shared".
  for (int language : {static_cast<int>(kRootFolderLanguageEnglish), static_cast<int>(kRootFolderLanguageKorean)})
    if (OrbCommon::IsDirectChildPath(path, GetRootNameSet(language).SharedPath)) return true;
  return false;
}
