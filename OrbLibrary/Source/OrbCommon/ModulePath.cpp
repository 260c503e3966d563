/*
 * Finds the program file or the module holding this code and builds paths beside it. The folder
 * functions cut the file name off and append a relative path cleaned by NormaliseRelative.
 */
#include "OrbCommon/ModulePath.h"

#include "OrbCommon/PathUtil.h"
#include "Platform/Win32/Module.h"

namespace OrbCommon {
namespace {

CString NormaliseRelative(CString relativePath) {
  relativePath.Replace(u'/', u'\\');
  if (!relativePath.IsEmpty() && relativePath[0] == u'\\') relativePath = relativePath.Mid(1);
  return relativePath;
}

CString ModuleFileName(HMODULE module) {
  // Zero-filled, so a failed call yields an empty text.
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  return CString(path);
}

}  // namespace

CString GetModuleFilePath() { return ModuleFileName(nullptr); }

CString GetModuleDirPath(CString relativePath) {
  const CString program = ModuleFileName(nullptr);
  const int slash = program.ReverseFind(u'\\');
  if (slash < 0) return CString();
  // Keeps the "\" itself: "C:\App\x.exe" with "/data/a" gives "C:\App\data\a".
  return program.Left(slash + 1) + NormaliseRelative(relativePath);
}

CString GetThisModulePath() {
  // The function's own address identifies the module. The reference count is left unchanged, so
  // there is no handle to free.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&GetThisModulePath), &module))
    return CString();
  return ModuleFileName(module);
}

CString GetThisModuleDirPath(CString relativePath) {
  return GetPathPart(GetThisModulePath(), 3) + NormaliseRelative(relativePath);
}

}  // namespace OrbCommon
