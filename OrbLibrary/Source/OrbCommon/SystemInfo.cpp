#include "OrbCommon/SystemInfo.h"

#include <dlfcn.h>

namespace OrbCommon {

CString GetClipboardText() { return CString(); }

HMODULE GetCurrentModuleHandle(const void* address) {
  if (!address) address = reinterpret_cast<const void*>(&GetCurrentModuleHandle);
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fbase) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

}  // namespace OrbCommon
