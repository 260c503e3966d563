/*
 * Loads the text that is sealed into installer manifests from a machine-wide registry value, or
 * answers the built-in default. Each failure, from a missing key to an empty text, ends in that
 * default, so the result is never empty by way of the registry.
 */
#include "upgrader/UpgradeConfig.h"

#include "Platform/Registry/Registry.h"
#include "upgrader/StringUtil.h"

namespace {

constexpr const char16_t* kPolicyKey = u"SOFTWARE\\Policies\\Tavvo Cloud\\Upgrader";
constexpr const char16_t* kEntropyValue = u"InstallerManifestEntropy";

}  // namespace

std::string UpgradeConfig::LoadManifestEntropy() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return kDefaultManifestEntropy;
  }
  DWORD type = REG_NONE, size = 0;
  std::u16string data;
  LSTATUS status = RegQueryValueExW(key, kEntropyValue, nullptr, &type, nullptr, &size);
  // Only a REG_SZ is fetched; for another type the text stays empty and the check after closing
  // the key gives the default.
  if (status == ERROR_SUCCESS && type == REG_SZ) {
    data.resize(size / sizeof(char16_t));
    status = RegQueryValueExW(key, kEntropyValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size / sizeof(char16_t));
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return kDefaultManifestEntropy;
  // The stored size normally includes the terminator, which must not become part of the text.
  const std::size_t end = data.find(u'\0');
  if (end != std::u16string::npos) data.resize(end);
  // An empty text would seal every manifest without a secret of the machine.
  if (data.empty()) return kDefaultManifestEntropy;
  return StringUtil::WideToUtf8(data);
}
