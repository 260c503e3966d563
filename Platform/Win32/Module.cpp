/*
 * Answers module paths and handles from the list of loaded objects, which is walked afresh at each
 * call. A handle is the page-aligned address of an object's lowest loadable segment. Lookups go
 * from handle to path or from file name to handle, and both treat the first entry as the program,
 * whose path comes from /proc/self/exe and not from the loader's name for it.
 */
#include "Platform/Win32/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

namespace {

struct LoadedModule {
  UINT_PTR base;
  std::string path;  // native; empty for the program
};

// The lowest mapped address of each loaded object, as dladdr reports it.
std::vector<LoadedModule> LoadedModules() {
  std::vector<LoadedModule> modules;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        UINT_PTR lowest = UINTPTR_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<UINT_PTR>(lowest, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        // An object without a PT_LOAD segment has no base and is left out; returning 0 lets the
        // walk go on.
        if (lowest == UINTPTR_MAX) return 0;
        auto* list = static_cast<std::vector<LoadedModule>*>(data);
        // Rounds down to the start of the page: with 4096-byte pages, a lowest address of
        // 0x7f0000001234 gives 0x7f0000001000. GetModuleFileNameW compares bases exactly, so they
        // must agree with those dladdr gives GetModuleHandleExW.
        list->push_back({lowest & ~static_cast<UINT_PTR>(getpagesize() - 1),
                         info->dlpi_name ? info->dlpi_name : ""});
        return 0;
      },
      &modules);
  return modules;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the string is built from the count it answers.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The program is the first object listed.
HMODULE ProgramModule() {
  auto modules = LoadedModules();
  return modules.empty() ? nullptr : reinterpret_cast<HMODULE>(modules.front().base);
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

std::u16string_view LastComponent(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string native;
  if (!module) {
    native = ProgramPath();
  } else {
    auto modules = LoadedModules();
    auto it = std::find_if(modules.begin(), modules.end(),
                           [&](const LoadedModule& m) { return m.base == reinterpret_cast<UINT_PTR>(module); });
    if (it == modules.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    native = it == modules.begin() || it->path.empty() ? ProgramPath() : it->path;
  }
  if (native.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string path = Platform::FromNativePath(native);
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equality counts as too small because the terminator needs a place: a path of 10 units with
  // size 10 is cut to 9 units and a terminator, and 10 is returned.
  if (path.size() >= size) {
    std::copy_n(path.begin(), size - 1, fileName);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), fileName);
  fileName[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) {
    HMODULE program = ProgramModule();
    if (!program) SetLastError(ERROR_MOD_NOT_FOUND);
    return program;
  }
  // Only the last component is compared, so a folder in moduleName is not checked and the first
  // listed match wins.
  std::u16string_view wanted = LastComponent(moduleName);
  auto modules = LoadedModules();
  for (size_t i = 0; i < modules.size(); ++i) {
    std::string native = i == 0 || modules[i].path.empty() ? ProgramPath() : modules[i].path;
    std::u16string name = Platform::Utf8ToUtf16(native);
    if (!native.empty() && EqualNoCase(LastComponent(name), wanted))
      return reinterpret_cast<HMODULE>(modules[i].base);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info{};
    // moduleName is passed on as a plain address here and is not read as a string.
    if (!moduleName || !::dladdr(moduleName, &info) || !info.dli_fbase) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    *module = reinterpret_cast<HMODULE>(info.dli_fbase);
    return TRUE;
  }
  *module = GetModuleHandleW(moduleName);
  // On null, GetModuleHandleW has already set the last error.
  return *module != nullptr;
}
