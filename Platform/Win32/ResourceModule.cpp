/*
 * Serves string lookups from two sources behind one handle type. Loading reads a text file, parses
 * it into a table, records the table in a shared set and hands out its address with the low bit
 * set. A lookup first asks whether the handle names a recorded table; if not, it reads the string
 * from the module's compiled resources. Loading, freeing and lookups take one lock around the set,
 * so a table cannot be freed while its text is being copied.
 */
#include "Platform/Win32/ResourceModule.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "Platform/Dialog/Resources.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

namespace {

struct StringTable {
  std::map<UINT, std::u16string> texts;
};

// Guards the set and the tables in it. FromHandle does not lock, so its callers must hold this and
// keep it while they use the returned table.
std::mutex g_lock;
std::set<StringTable*>& Tables() {
  // Allocated once and never deleted, so the set stays usable by calls made during static
  // destruction at exit.
  static auto* tables = new std::set<StringTable*>;
  return *tables;
}

// One bad line rejects the whole file. The table may then be partly filled, so the caller must
// discard it.
bool ParseTable(const std::string& bytes, StringTable& table) {
  std::string text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string key = line.substr(first, eq - first);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    // Five digits give at most 99999, so the sum below cannot overflow before the range check.
    // Leading zeros are accepted: "00007" and "7" are the same identifier.
    if (key.empty() || key.size() > 5) return false;
    UINT id = 0;
    for (char c : key) {
      if (c < '0' || c > '9') return false;
      id = id * 10 + static_cast<UINT>(c - '0');
    }
    if (id > 0xFFFF) return false;
    std::string value;
    for (std::size_t i = eq + 1; i < line.size(); ++i) {
      if (line[i] != '\\') {
        value += line[i];
        continue;
      }
      // Steps onto the escaped character; a backslash that ends the line has nothing to escape and
      // fails the file.
      if (++i == line.size()) return false;
      switch (line[i]) {
        case '\\': value += '\\'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        default: return false;
      }
    }
    std::u16string wide = Platform::Utf8ToUtf16(value);
    // Converting there and back must give the same bytes; a difference shows that the value did
    // not survive as UTF-8.
    if (Platform::Utf16ToUtf8(wide) != value) return false;  // not UTF-8
    // emplace does not overwrite, so a repeated identifier is reported here instead of replacing
    // the first text.
    if (!table.texts.emplace(id, std::move(wide)).second) return false;
  }
  return true;
}

// Data modules carry the low bit, as on Windows, so they never look like a
// load base address.
HMODULE ToHandle(StringTable* table) {
  // The table's alignment leaves the low bit of its address clear, so the mark loses nothing and
  // FromHandle can mask it off.
  return reinterpret_cast<HMODULE>(reinterpret_cast<UINT_PTR>(table) | 1u);
}
StringTable* FromHandle(HMODULE module) {
  auto value = reinterpret_cast<UINT_PTR>(module);
  if (!(value & 1u)) return nullptr;
  auto* table = reinterpret_cast<StringTable*>(value & ~static_cast<UINT_PTR>(1u));
  // The address is only compared with the set, not followed, so an unknown or already freed handle
  // gives null.
  return Tables().count(table) ? table : nullptr;
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
  constexpr DWORD dataFlags =
      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE;
  if (!fileName || file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(flags & dataFlags)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::string native;
  if (DWORD err = Platform::ToNativePath(fileName, native); err != ERROR_SUCCESS) {
    SetLastError(err == ERROR_INVALID_NAME ? ERROR_MOD_NOT_FOUND : err);
    return nullptr;
  }
  std::ifstream in(native, std::ios::binary);
  if (!in) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    SetLastError(ERROR_READ_FAULT);
    return nullptr;
  }
  auto table = std::make_unique<StringTable>();
  if (!ParseTable(bytes.str(), *table)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  Tables().insert(table.get());
  // Ownership passes to the handle only after the insert; if the insert throws, the unique_ptr
  // still frees the table.
  return ToHandle(table.release());
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::mutex> guard(g_lock);
  StringTable* table = FromHandle(module);
  if (!table) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Tables().erase(table);
  delete table;
  return TRUE;
}

namespace {

// A string compiled into the module (RT_STRING, UTF-16LE).
int CompiledString(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  HRSRC resource = instance ? FindResourceW(instance, MAKEINTRESOURCEW(id), RT_STRING) : nullptr;
  const DWORD bytes = resource ? SizeofResource(instance, resource) : 0;
  if (!resource) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, resource)));
  // Counts UTF-16 units and keeps one place for the terminator: 10 bytes with bufferMax 4 give
  // min(5, 3) = 3 units.
  const std::size_t units = std::min<std::size_t>(bytes / 2, static_cast<std::size_t>(bufferMax - 1));
  for (std::size_t i = 0; i < units; ++i)
    buffer[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  buffer[units] = 0;
  if (units == 0) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return static_cast<int>(units);
}

}  // namespace

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer || bufferMax < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = 0;
  std::unique_lock<std::mutex> guard(g_lock);
  StringTable* table = FromHandle(instance);
  if (!table) {
    // The lock covers only the loaded tables, so it is released before the resource functions are
    // called.
    guard.unlock();
    return CompiledString(instance, id, buffer, bufferMax);
  }
  auto it = table->texts.find(id);
  if (it == table->texts.end() || it->second.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  std::size_t n = std::min<std::size_t>(it->second.size(), static_cast<std::size_t>(bufferMax - 1));
  it->second.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<int>(n);
}
