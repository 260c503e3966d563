/*
 * Copies text out of the clipboard and finds the module that contains an address.
 */
#include "OrbCommon/SystemInfo.h"

#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Win32/Module.h"
#include "Platform/Window/Clipboard.h"

namespace OrbCommon {

CString GetClipboardText() {
  if (!OpenClipboard(nullptr)) return CString();
  CString text;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  // The copy is made before unlocking and closing, because the clipboard owns the memory.
  if (const auto* chars = static_cast<const WCHAR*>(GlobalLock(data))) text = chars;
  GlobalUnlock(data);
  CloseClipboard();
  return text;
}

HMODULE GetCurrentModuleHandle(const void* address) {
  // The function's own address stands in for null.
  if (!address) address = reinterpret_cast<const void*>(&GetCurrentModuleHandle);
  HMODULE module = nullptr;
  // The reference count stays unchanged, so callers must not free the handle.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return nullptr;
  return module;
}

}  // namespace OrbCommon
