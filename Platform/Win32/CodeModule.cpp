/*
 * Offers the Win32 calls for loading a library and finding its symbols on top of dlopen and dlsym.
 * A module handle is the library's base address, not the dlopen handle, so LoadLibraryW records
 * the pair in a map under g_lock and GetProcAddress looks it up there; an address that was not
 * loaded here is refused. Failures set the last error, and dlopen's own text is kept per thread.
 */
#include "Platform/Win32/CodeModule.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>
#include <string>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif

namespace {

std::mutex g_lock;
std::map<HMODULE, void*>& Loaded() {
  static std::map<HMODULE, void*> loaded;
  return loaded;
}
thread_local std::string t_lastError;

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string native;
  if (Platform::ToNativePath(fileName, native) != ERROR_SUCCESS) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    t_lastError = why ? why : "";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The base the dynamic linker maps the library at, as dladdr reports it.
  Dl_info info{};
  HMODULE module = nullptr;
  // l_ld points at the library's dynamic section, an address inside its mapping, from which dladdr
  // can find the base.
  if (::dladdr(reinterpret_cast<void*>(map->l_ld), &info) && info.dli_fbase)
    module = reinterpret_cast<HMODULE>(info.dli_fbase);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard guard(g_lock);
  // Loading a library again yields the same base, and emplace then keeps the first entry.
  Loaded().emplace(module, handle);
  return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  void* handle = nullptr;
  {
    std::lock_guard guard(g_lock);
    auto it = Loaded().find(module);
    if (it != Loaded().end()) handle = it->second;
  }
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = procName ? ::dlsym(handle, procName) : nullptr;
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

namespace Platform {
const char* LastLoadError() { return t_lastError.c_str(); }
}  // namespace Platform
