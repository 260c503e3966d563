/*
 * Keeps a process-wide table of resource blobs and serves the resource calls from it. AddResource
 * files a blob under its module, FindResourceW hands out the address of the matching entry as the
 * HRSRC, and LoadResource and SizeofResource cast that handle back to read it. Blobs are never
 * copied, so their bytes must outlive every use.
 */
#include "Platform/Dialog/Resources.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/Module.h"
#include "Platform/Window/Window.h"

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

namespace {

// A type or name: a number, or a string compared without case.
struct Key {
  ULONG_PTR number = 0;
  std::u16string text;
  static Key Of(LPCWSTR value) {
    Key key;
    // Null counts as number 0 here, so the loop below never sees it.
    if (IS_INTRESOURCE(value)) {
      key.number = reinterpret_cast<ULONG_PTR>(value);
    } else if (value) {
      // Only a to z are folded, 'a' (97) to 'A' (65); other letters must match exactly.
      for (const char16_t* p = value; *p; ++p)
        key.text.push_back(*p >= u'a' && *p <= u'z' ? static_cast<char16_t>(*p - 32) : *p);
    }
    return key;
  }
  bool operator==(const Key& other) const { return number == other.number && text == other.text; }
};

struct Entry {
  HMODULE module;
  Key type, name;
  const void* bytes;
  DWORD size;
};

std::mutex g_mutex;
// Handles point at the entries, so each has its own allocation: growing the vector moves the
// pointers, not the entries.
std::vector<std::unique_ptr<Entry>> g_entries;

}  // namespace

namespace Platform {

void AddResource(LPCWSTR type, LPCWSTR name, const void* bytes, DWORD size) {
  HMODULE module = nullptr;
  // The blob's own address identifies the module that contains it.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(bytes), &module);
  std::lock_guard lock(g_mutex);
  g_entries.push_back(std::make_unique<Entry>(Entry{module, Key::Of(type), Key::Of(name), bytes, size}));
}

}  // namespace Platform

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  const Key t = Key::Of(type), n = Key::Of(name);
  std::lock_guard lock(g_mutex);
  if (module)
    for (const auto& entry : g_entries)
      if (entry->module == module && entry->type == t && entry->name == n) return reinterpret_cast<HRSRC>(entry.get());
  // Any module will do now; among duplicates the earliest registered wins.
  for (const auto& entry : g_entries)
    if (entry->type == t && entry->name == n) return reinterpret_cast<HRSRC>(entry.get());
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  return resource ? const_cast<void*>(reinterpret_cast<Entry*>(resource)->bytes) : nullptr;
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) { return resource ? reinterpret_cast<Entry*>(resource)->size : 0; }
