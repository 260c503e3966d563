// Tests on drive-relative paths (a leading backslash) that the virtual
// drive and the server managers share. "Equals" is without regard to case
// after one trailing backslash is dropped from each side.
#pragma once

#include "Platform/MFC/CString.h"

namespace NuUtility {

// 1 when the path equals a root folder of any language: own drive, share,
// shared with me, shared by me, favourites, recycle bin, information,
// collaborative drive or message rooms (not the certificate folder).
int IsLocalizedRootFolder(CString path);
// 1 for the auto-upload folder "\내 드라이브\자동 올리기" or
// "\My Drive\자동 올리기".
int IsAutoUploadFolder(CString path);
// 1 for an item directly inside "\공유\공유받은" or "\Share\Shared".
int IsInSharedWithMeRoot(CString path);
// 1 when the extension is "orblock" without regard to case.
int IsLockFile(CString path);
// 1 for "autorun.inf" (any case) directly in the drive root.
int IsRootAutorunInf(CString path);
// 1 for "desktop.ini" (any case) in any folder.
int IsDesktopIni(CString path);

}  // namespace NuUtility
