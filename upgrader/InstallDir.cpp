/*
 * Fetches the install folder from the current user's registry into the caller's buffer, under the
 * key and value names held in UpgradeConfig, which must therefore be filled first.
 */
#include "Platform/Registry/Registry.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"

DWORD GetInstallDirFromRegistry(WCHAR* buffer, DWORD capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  buffer[0] = 0;
  const UpgradeConfig& config = UpgradeConfig::Instance();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, config.productRegKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return 0;
  }
  DWORD type = REG_NONE;
  // The registry counts bytes, the caller units: a capacity of 260 becomes 520.
  DWORD size = capacity * static_cast<DWORD>(sizeof(WCHAR));
  const LSTATUS status = RegQueryValueExW(key, config.installDirValueName.c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  const DWORD units = size / sizeof(WCHAR);
  // The registry does not guarantee a terminator, and the counting loop below would run past the
  // data without one.
  const bool good = status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size % sizeof(WCHAR) == 0 &&
                    (units == 0 || buffer[units - 1] == 0);
  if (!good || units == 0) {
    buffer[0] = 0;
    return 0;
  }
  DWORD length = 0;
  while (buffer[length] != 0) ++length;
  return length;
}
