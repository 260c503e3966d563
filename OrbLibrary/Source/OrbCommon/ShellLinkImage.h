// The saved form of a shell shortcut (a ".lnk" file): the header, the link
// information with the target as a local path, and the description.
#pragma once

#include <string>

#include "Platform/MFC/CString.h"

namespace OrbCommon {

// The bytes a shell link to the target (a drive-letter path such as
// "W:\My Drive\a.txt") saves, with the description when it is not empty.
// The target is stored in the thread's code page and in UTF-16. Empty for
// an empty target.
std::string MakeShellLinkImage(const CString& targetPath, const CString& description);

}  // namespace OrbCommon
