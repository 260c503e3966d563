/*
 * Reads the accepted host-name suffixes from a machine-wide registry value and falls back to four
 * built-in ones when the value cannot be used. TrustedHostSuffixes runs the loader on its first
 * call and keeps the result in a static, so a later change in the registry has no effect on the
 * running process.
 */
#include "upgrader/ConstantTables.h"

#include "Platform/Registry/Registry.h"
#include "upgrader/StringUtil.h"

namespace {

constexpr const char16_t* kPolicyKey = u"SOFTWARE\\Policies\\Tavvo Cloud\\Upgrader";
constexpr const char16_t* kPolicyValue = u"TrustedHostSuffixes";

// The service's own domains, as shipped: three of the service and its maker
// and the one of the government-cloud edition.
std::vector<std::string> BuiltInSuffixes() {
  return {"kelmodrive.example", "kelmo.example", "tavvo.example", "kelmo-gov.example"};
}

}  // namespace

std::vector<std::string> LoadTrustedHostSuffixes() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return BuiltInSuffixes();
  }
  DWORD type = REG_NONE, size = 0;
  std::u16string data;
  // This query passes no buffer and only learns the type and byte count; the second one fills the
  // text sized from them.
  LSTATUS status = RegQueryValueExW(key, kPolicyValue, nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && (type == REG_MULTI_SZ || type == REG_SZ)) {
    data.resize(size / sizeof(char16_t));
    status = RegQueryValueExW(key, kPolicyValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    // The size now counts the bytes the second query reported, so the text is cut to that.
    data.resize(size / sizeof(char16_t));
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_MULTI_SZ && type != REG_SZ)) return BuiltInSuffixes();
  std::vector<std::string> suffixes;
  std::size_t start = 0;
  while (start < data.size()) {
    // "a.example\0b.example\0\0" is 21 units: the pieces 0-9 and 10-19 are kept, the empty one at
    // 20 is skipped, and start 21 ends the loop.
    std::size_t end = data.find(u'\0', start);
    if (end == std::u16string::npos) end = data.size();
    if (end > start) suffixes.push_back(StringUtil::WideToUtf8(std::u16string_view(data).substr(start, end - start)));
    if (type == REG_SZ) break;
    start = end + 1;
  }
  return suffixes;
}

const std::vector<std::string>& TrustedHostSuffixes() {
  static const std::vector<std::string> suffixes = LoadTrustedHostSuffixes();
  return suffixes;
}
