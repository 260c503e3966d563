/*
 * Answers yes-or-no questions about drive paths as 1 or 0 by comparing text, without looking at
 * the disk. Parameters are taken by value, so slashes can be changed in the copy.
 */
#include "NuCommon/RootPathTests.h"

#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"

namespace NuUtility {
namespace {

constexpr int kExtensionPart = 5;

// The text after the last backslash ("/" read as one).
CString FileName(CString path) {
  path.Replace(u'/', u'\\');
  // Without a backslash ReverseFind gives -1, so Mid(0) returns the whole text; a path ending in a
  // backslash gives an empty name.
  return path.Mid(path.ReverseFind(u'\\') + 1);
}

}  // namespace

int IsLocalizedRootFolder(CString path) {
  // Tries the whole language range, not just the active language, so a root named in another
  // language is recognised too. The language constants must stay consecutive.
  for (int language = kRootFolderLanguageKorean; language <= kRootFolderLanguageChineseTraditional; ++language) {
    const LocalizedRootNameSet& set = GetRootNameSet(language);
    for (const char16_t* root : {set.MyDrivePath, set.SharePath, set.SharedPath, set.SharingPath, set.FavoritePath,
                                 set.RecycleBinPath, set.InformationPath, set.CollaborativeDrivePath, set.MessagePath})
      if (OrbCommon::IsSamePath(path, root)) return 1;
  }
  return 0;
}

int IsAutoUploadFolder(CString path) {
  return OrbCommon::IsSamePath(path, u"\\내 드라이브\\자동 올리기") ||
                 OrbCommon::IsSamePath(path, u"\\My Drive\\자동 올리기")
             ? 1
             : 0;
}

int IsInSharedWithMeRoot(CString path) {
  return OrbCommon::IsDirectChildPath(path, u"\\공유\\공유받은") ||
                 OrbCommon::IsDirectChildPath(path, u"\\Share\\Shared")
             ? 1
             : 0;
}

int IsLockFile(CString path) {
  return OrbCommon::GetPathPart(path, kExtensionPart).MakeLower() == u"orblock" ? 1 : 0;
}

int IsRootAutorunInf(CString path) {
  // GetParentPath is told to split at backslashes, so slashes are converted first: "/autorun.inf"
  // counts, "\a\autorun.inf" does not.
  path.Replace(u'/', u'\\');
  return FileName(path).CompareNoCase(u"autorun.inf") == 0 &&
                 OrbCommon::GetParentPath(path, u"\\") == u"\\"
             ? 1
             : 0;
}

int IsDesktopIni(CString path) { return FileName(path).CompareNoCase(u"desktop.ini") == 0 ? 1 : 0; }

}  // namespace NuUtility
