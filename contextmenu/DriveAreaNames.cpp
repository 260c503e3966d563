/*
 * Copies the top folders' paths from the name table of one language and cuts each path after its
 * last backslash to get the folder's name. The language id first selects a table, which then fills
 * the struct; a few special folders are built by appending to the My Drive path. Callers of the
 * getter share one struct, built at the first call.
 */
#include "contextmenu/DriveAreaNames.h"

#include "NuCommon/LocalizedRootNames.h"

namespace {

int RootNameSetOf(LANGID language) {
  switch (language) {
    case 1042: return kRootFolderLanguageKorean;
    case 1041: return kRootFolderLanguageJapanese;
    // Both Chinese ids get the Simplified folder names.
    case 2052:
    case 1028: return kRootFolderLanguageChineseSimplified;
    default: return kRootFolderLanguageEnglish;
  }
}

// A folder's name: the last part of its path.
CString NameOf(const CString& path) { return path.Mid(path.ReverseFind(u'\\') + 1); }

}  // namespace

DriveAreaNames MakeDriveAreaNames(LANGID language) {
  const LocalizedRootNameSet& set = GetRootNameSet(RootNameSetOf(language));
  DriveAreaNames names;
  // Without a backslash ReverseFind gives -1, so Mid(0) makes the whole path the name.
  const auto fill = [](CString& name, CString& path, const char16_t* from) {
    path = from;
    name = NameOf(path);
  };
  fill(names.MyDriveName, names.MyDrivePath, set.MyDrivePath);
  fill(names.ShareName, names.SharePath, set.SharePath);
  fill(names.SharedName, names.SharedPath, set.SharedPath);
  fill(names.SharingName, names.SharingPath, set.SharingPath);
  fill(names.FavoriteName, names.FavoritePath, set.FavoritePath);
  fill(names.RecycleBinName, names.RecycleBinPath, set.RecycleBinPath);
  fill(names.InformationName, names.InformationPath, set.InformationPath);
  fill(names.CollaborativeDriveName, names.CollaborativeDrivePath, set.CollaborativeDrivePath);
  fill(names.MessageName, names.MessagePath, set.MessagePath);
  // The auto-upload folder keeps its Korean name in every language.
  names.AutoUploadPath = names.MyDrivePath + u"\\자동 올리기";
  // Built on MyDrivePath, so it must come after the fills.
  names.InternalDataPath = names.MyDrivePath + u"\\##__[INTERNAL_DATA]__##";
  names.CertificatePath = set.NpkiPath;
  names.ProtectedOriginalPath = names.MyDrivePath + u"\\[Protected Original File]";
  return names;
}

const DriveAreaNames& GetDriveAreaNames() {
  static const DriveAreaNames names = MakeDriveAreaNames(GetUILanguageId());
  return names;
}
