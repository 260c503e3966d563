/*
 * Finds the classes a given library serves by reading the registry in two steps. A list key names
 * the identifiers or handlers, and the default value of each entry is a class id; ServedClass then
 * keeps the entry only if that class's InprocServer32 is the library's path. Entries with a
 * missing value, a malformed class id or another server are dropped silently, so an empty result
 * means that nothing of this library is registered.
 */
#include "shellext/host/ShellRegistry.h"

#include <cstdio>
#include <optional>

#include "Platform/Registry/Registry.h"

namespace {

constexpr char16_t kOverlays[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

std::optional<std::u16string> DefaultValue(HKEY root, const std::u16string& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::nullopt;
  char16_t text[4096] = {};
  // One character is held back from the zero-filled buffer, so the text ends in a zero even if the
  // stored value has no terminator.
  DWORD size = sizeof text - sizeof(char16_t);
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(opened);
  // Only plain strings count; a value of another type, or one too long for the buffer, is treated
  // as absent.
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(text);
}

std::vector<std::u16string> Subkeys(HKEY root, const std::u16string& key) {
  std::vector<std::u16string> names;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    // Reset on each turn, because the call replaces it with the length of the name it returned.
    DWORD length = 512;
    if (RegEnumKeyExW(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(opened);
  return names;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only: 'A' (65) becomes 'a' (97), while a letter such as 'Ä' equals only
    // itself.
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A class key under the user's classes, else the machine's.
std::optional<std::u16string> ClassValue(const std::u16string& key) {
  if (auto value = DefaultValue(HKEY_CURRENT_USER, u"Software\\Classes\\" + key)) return value;
  return DefaultValue(HKEY_CLASSES_ROOT, key);
}

std::optional<CLSID> ParseClsid(const std::u16string& text) {
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return std::nullopt;
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  unsigned values[11];
  // Eleven fields: one of 8 digits, two of 4, and eight bytes of 2 that fill Data4 from values[3]
  // on. They are read as unsigned because %x needs that type, and narrowed below.
  if (std::sscanf(ascii.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &values[0], &values[1], &values[2],
                  &values[3], &values[4], &values[5], &values[6], &values[7], &values[8], &values[9],
                  &values[10]) != 11)
    return std::nullopt;
  CLSID clsid{values[0], static_cast<WORD>(values[1]), static_cast<WORD>(values[2]), {}};
  for (int i = 0; i < 8; ++i) clsid.Data4[i] = static_cast<BYTE>(values[3 + i]);
  return clsid;
}

// The class when the library serves it.
std::optional<CLSID> ServedClass(const std::u16string& clsidText, const std::u16string& modulePath) {
  const std::optional<CLSID> clsid = ParseClsid(clsidText);
  if (!clsid) return std::nullopt;
  // The user's entry decides when there is one: if it names another library, the machine's entry
  // is not consulted.
  const std::optional<std::u16string> server = ClassValue(u"CLSID\\" + clsidText + u"\\InprocServer32");
  if (!server || !EqualNoCase(*server, modulePath)) return std::nullopt;
  return clsid;
}

// For display only; the key itself is opened with its full name, blanks included. A name of
// nothing but blanks becomes empty.
std::u16string WithoutLeadingBlanks(const std::u16string& name) {
  const size_t first = name.find_first_not_of(u' ');
  return first == std::u16string::npos ? std::u16string() : name.substr(first);
}

}  // namespace

std::vector<RegisteredClass> RegisteredOverlays(const std::u16string& modulePath) {
  std::vector<RegisteredClass> found;
  for (const std::u16string& name : Subkeys(HKEY_LOCAL_MACHINE, kOverlays)) {
    const std::optional<std::u16string> clsid = DefaultValue(HKEY_LOCAL_MACHINE, std::u16string(kOverlays) + u"\\" + name);
    if (!clsid) continue;
    if (std::optional<CLSID> served = ServedClass(*clsid, modulePath))
      found.push_back({WithoutLeadingBlanks(name), *served});
  }
  return found;
}

std::vector<RegisteredClass> RegisteredMenuHandlers(const std::u16string& modulePath) {
  std::vector<RegisteredClass> found;
  const std::u16string list = u"*\\ShellEx\\ContextMenuHandlers";
  std::vector<std::u16string> names = Subkeys(HKEY_CURRENT_USER, u"Software\\Classes\\" + list);
  // A handler listed under both roots is kept once, so that its menu is not built twice. With
  // "Foo" for the user and "foo" for the machine, "Foo" stays. The user's names come first.
  for (const std::u16string& name : Subkeys(HKEY_CLASSES_ROOT, list)) {
    bool known = false;
    for (const std::u16string& seen : names) known = known || EqualNoCase(seen, name);
    if (!known) names.push_back(name);
  }
  for (const std::u16string& name : names) {
    const std::optional<std::u16string> clsid = ClassValue(list + u"\\" + name);
    if (!clsid) continue;
    if (std::optional<CLSID> served = ServedClass(*clsid, modulePath)) found.push_back({name, *served});
  }
  return found;
}
