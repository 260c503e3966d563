// The registry calls of the client over a file-backed store.
//
// Hives:
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/kelmodrive/registry/HKCU
//                       ($HOME/.config when XDG_CONFIG_HOME is unset)
//   HKEY_LOCAL_MACHINE  <machine root>/HKLM   (default $KELMODRIVE_MACHINE_REGISTRY,
//                       else /var/lib/kelmodrive/registry)
//   HKEY_CLASSES_ROOT   <machine root>/HKCR
// The machine hives are writable only by root: any other process gets
// ERROR_ACCESS_DENIED for writes and for opening a key with write access.
// A key's folder without the owner's write permission stands for a key whose
// access list lets nobody change it: opening it with write access is
// refused with ERROR_ACCESS_DENIED for root too.
//
// On disk every key is a folder, its subkeys are subfolders, and its own
// name, flags and values live in the file "key.dat" of its folder. A subkey
// folder is named "k_" followed by the key name with A-Z folded to a-z,
// encoded as UTF-8, and every byte other than a-z 0-9 . _ - written as %XX;
// a name whose encoding exceeds 200 bytes is named "h_" followed by 16 hex
// digits of the 64-bit FNV-1a hash of the folded UTF-8 name.
//
// key.dat (all integers little-endian 32-bit):
//   "KDRK", version (1), flags (bit 0: volatile),
//   boot id length + bytes (ASCII; empty unless volatile),
//   key name length in UTF-16 units + UTF-16LE units (case as first written),
//   value count, then per value: name length + UTF-16LE name, type,
//   data length + data bytes (exactly as written).
// A volatile key stamped with a boot id other than the current one (from
// /proc/sys/kernel/random/boot_id) does not exist: it and its subkeys are
// gone after a reboot.
//
// Writers of one hive serialise on the lock file ".lock" of the hive folder
// (flock) and replace a key.dat by writing a temporary file and renaming it,
// so readers, which take no lock, see either the old or the new state.
//
// The values of the per-user start-entry keys ("...\CurrentVersion\Run" and
// "...\Explorer\StartupApproved\Run") are XDG autostart entries instead
// (Platform/Registry/Autostart.h).
//
// Key and value names compare case-insensitively (A-Z only). Results are the
// Win32 codes; these calls never set the last error.
#pragma once

#include <string>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

using LSTATUS = LONG;
using REGSAM = DWORD;
using PHKEY = HKEY*;

#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif
#ifndef ERROR_CANTOPEN
#define ERROR_CANTOPEN 1011L
#endif
#ifndef ERROR_CANTREAD
#define ERROR_CANTREAD 1012L
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013L
#endif
#ifndef ERROR_REGISTRY_CORRUPT
#define ERROR_REGISTRY_CORRUPT 1015L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif
#ifndef ERROR_CHILD_MUST_BE_VOLATILE
#define ERROR_CHILD_MUST_BE_VOLATILE 1021L
#endif

// The predefined keys carry their 32-bit values sign-extended to the handle
// width, as on 64-bit Windows.
#define KD_PREDEFINED_HKEY(value) (reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(value))))
#define HKEY_CLASSES_ROOT KD_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER KD_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE KD_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS KD_PREDEFINED_HKEY(0x80000003u)
#define HKEY_PERFORMANCE_DATA KD_PREDEFINED_HKEY(0x80000004u)
#define HKEY_CURRENT_CONFIG KD_PREDEFINED_HKEY(0x80000005u)

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Access rights.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE 0x00020019u
#define KEY_ALL_ACCESS 0x000F003Fu
#ifndef DELETE
#define DELETE 0x00010000u
#endif

// Creation options and dispositions.
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

// Opens subKey below hKey (null or empty: a new handle to hKey's own key).
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
// Opens or creates subKey and every missing key above it. The key itself gets
// the given volatility, the keys made on the way are volatile only below a
// volatile key; a non-volatile key below a volatile one is refused with
// ERROR_CHILD_MUST_BE_VOLATILE. disposition: REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY (may be null). Class and security are ignored.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCloseKey(HKEY hKey);

// Reads a value (null or empty name: the key's default value). data null
// with dataSize set asks for the size; a buffer too small gives
// ERROR_MORE_DATA with *dataSize set to the size needed.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
// Stores the bytes exactly as given.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
// Creates subKey when missing (non-volatile) and stores the value there.
LSTATUS RegSetKeyValueW(HKEY hKey, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data,
                        DWORD dataSize);
// The 8-bit form: names and the data of REG_SZ, REG_EXPAND_SZ and
// REG_MULTI_SZ are converted from the thread's ANSI code page to UTF-16.
LSTATUS RegSetKeyValueA(HKEY hKey, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data,
                        DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR valueName);
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR valueName);

// Deletes subKey when it has no subkeys (else ERROR_ACCESS_DENIED); an empty
// subKey deletes hKey's own key.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR subKey);
// Deletes subKey with all its subkeys and values; a null subKey deletes
// everything below hKey but keeps the key itself.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR subKey);
// Deletes subKey and its whole tree (the shell's form; a Win32 error code).
LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR subKey);
LSTATUS SHDeleteKeyA(HKEY hKey, LPCSTR subKey);

// Enumerates subkeys in case-insensitive name order and values in the order
// they were first written; ERROR_NO_MORE_ITEMS past the end. nameLength is
// in characters, in: buffer size with terminator, out: length without it; a
// buffer too small gives ERROR_MORE_DATA.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
LSTATUS RegEnumValueW(HKEY hKey, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize);

namespace Platform {
// The folder that holds HKLM and HKCR; empty restores the default.
void SetRegistryMachineRoot(const std::string& folder);
std::string GetRegistryMachineRoot();
// The boot id volatile keys are stamped with; empty restores the system's.
// Tests use it to stand for a reboot.
void SetRegistryBootId(const std::string& bootId);
}  // namespace Platform
