// Where the program and the module holding this library lie on disk, in
// Windows form.
#pragma once

#include "Platform/MFC/CString.h"

namespace OrbCommon {

// Full path of the program file.
CString GetModuleFilePath();
// The program's folder (with its "\") followed by the relative path ("/"
// becomes "\", one leading "\" is dropped, ".." stays); empty when the
// program path has no "\".
CString GetModuleDirPath(CString relativePath);
// Full path of the module (program or shared library) that contains this
// library's code; empty when it cannot be found.
CString GetThisModulePath();
// That module's folder followed by the relative path, as GetModuleDirPath.
CString GetThisModuleDirPath(CString relativePath);

}  // namespace OrbCommon
