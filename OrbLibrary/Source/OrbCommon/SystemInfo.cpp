#include "OrbCommon/SystemInfo.h"

#include "Platform/Win32/Module.h"

namespace OrbCommon {

CString GetClipboardText() { return CString(); }

HMODULE GetCurrentModuleHandle(const void* address) {
  if (!address) address = reinterpret_cast<const void*>(&GetCurrentModuleHandle);
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return nullptr;
  return module;
}

}  // namespace OrbCommon
