// A free name in a folder: the name itself, else "name (2)", "name (3)", ...
// with the number before the extension.
#pragma once

#include "Platform/MFC/CString.h"

namespace OrbCommon {

struct UniquePath {
  CString path;  // folder + "\" + name
  CString name;
  int number = 0;  // the last number tried; 0 when the name itself was free
};

// The folder's trailing backslashes are dropped. Looks at the file system
// (IsPathExist) for every candidate.
UniquePath MakeUniquePath(CString folder, CString name);

}  // namespace OrbCommon
