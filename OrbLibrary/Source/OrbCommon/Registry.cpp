/*
 * Wraps registry access so that callers get a default, a size code or FALSE instead of an error
 * code. Each reader and writer opens its own key and closes it before returning, so no handle
 * outlives a call. The narrow-text functions widen their arguments and go through the wide ones.
 * The administrator test stands apart and asks the access token, not the registry.
 */
#include "OrbCommon/Registry.h"

#include <cstring>
#include <new>
#include <vector>

#include "Platform/Env/Environment.h"
#include "Platform/Env/Token.h"

namespace OrbCommon {

std::uint64_t RegReadDword(HKEY root, CString subKey, CString valueName, std::uint64_t defaultValue) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.GetString(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return defaultValue;
  // Zeroed because a REG_DWORD fills four of the eight bytes while all eight are copied into the
  // result. A value longer than eight bytes fails the query and yields the default.
  BYTE data[8] = {};
  DWORD size = sizeof data;
  DWORD type = REG_NONE;
  LSTATUS status = RegQueryValueExW(key, valueName.GetString(), nullptr, &type, data, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_DWORD && type != REG_QWORD)) return defaultValue;
  std::uint64_t value = 0;
  std::memcpy(&value, data, sizeof value);  // little-endian: a DWORD fills the low half
  return value;
}

CString RegQueryString(HKEY root, CString subKey, CString valueName, CString defaultValue) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.GetString(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return defaultValue;
  std::vector<BYTE> data(1024);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = REG_NONE;
  LSTATUS status = RegQueryValueExW(key, valueName.GetString(), nullptr, &type, data.data(), &size);
  // The failed query has put the needed byte count into size, so the second read gets a buffer of
  // that length. If the value grows in between, this read fails too and the default is returned.
  if (status == ERROR_MORE_DATA) {
    data.assign(size, 0);
    status = RegQueryValueExW(key, valueName.GetString(), nullptr, &type, data.data(), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return defaultValue;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return CString();

  // The stored text up to its first NUL, never beyond the bytes read.
  std::u16string text(size / sizeof(WCHAR), u'\0');
  // Stored text may lack a terminator or hold several. The u16string adds its own NUL after the
  // copied characters, so the length search ends there at the latest.
  std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  if (type == REG_SZ) return CString(text);

  DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return CString();
  std::u16string expanded(needed, u'\0');
  ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed);
  // needed counts the terminating NUL, which is cut off here: a text expanding to "C:\x" gives
  // needed 5 and a final length of 4.
  expanded.resize(std::char_traits<char16_t>::length(expanded.c_str()));
  return CString(expanded);
}

CStringA RegGetString(HKEY root, CStringA subKey, CStringA valueName, CStringA defaultValue) {
  return CStringA(RegQueryString(root, CString(subKey), CString(valueName), CString(defaultValue)));
}

BYTE* RegQueryBinary(CString subKey, CString valueName, std::uint32_t& size) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey.GetString(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    size = 0xFFFFFFFFu;
    return nullptr;
  }
  DWORD needed = 0;
  // With a null buffer the call reports the size alone, which sets the allocation below.
  if (RegQueryValueExW(key, valueName.GetString(), nullptr, nullptr, nullptr, &needed) != ERROR_SUCCESS) {
    RegCloseKey(key);
    size = 0xFFFFFFFFu;
    return nullptr;
  }
  if (needed == 0) {
    RegCloseKey(key);
    size = 0;
    return nullptr;
  }
  auto* buffer = static_cast<BYTE*>(::operator new(needed));
  DWORD got = needed;
  LSTATUS status = RegQueryValueExW(key, valueName.GetString(), nullptr, nullptr, buffer, &got);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    ::operator delete(buffer);
    size = 0xFFFFFFFFu;
    return nullptr;
  }
  // The second read's count is reported, since the value may have shrunk after the size query. One
  // that grew fails that read, and the buffer is released above.
  size = got;
  return buffer;
}

BOOL RegWriteDword(HKEY root, CString subKey, CString valueName, std::uint32_t value, bool volatileKey) {
  HKEY key = nullptr;
  // The volatile option counts when this call creates the key; an existing key keeps the kind it
  // was created with.
  if (RegCreateKeyExW(root, subKey.GetString(), 0, nullptr, volatileKey ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return FALSE;
  }
  DWORD data = value;
  LSTATUS status = RegSetValueExW(key, valueName.GetString(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                  sizeof data);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL RegWriteString(HKEY root, CString subKey, CString valueName, CString value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, subKey.GetString(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return FALSE;
  }
  // The byte count includes the terminator: "ab" is written as (2 + 1) * 2 = 6 bytes.
  LSTATUS status =
      RegSetValueExW(key, valueName.GetString(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.GetString()),
                     static_cast<DWORD>((value.GetLength() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL RegWriteUserString(CStringA subKey, CStringA valueName, CStringA value) {
  return RegWriteString(HKEY_CURRENT_USER, CString(subKey), CString(valueName), CString(value));
}

BOOL IsAdministrator() {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return FALSE;
  BOOL member = FALSE;
  // A null token means the caller's own. The group must be enabled in it, so an administrator's
  // process that is not elevated under UAC gets FALSE. A failed check also counts as no.
  if (!CheckTokenMembership(nullptr, sid, &member)) return FALSE;
  return member ? TRUE : FALSE;
}

}  // namespace OrbCommon
