#include "codesign/SignerNames.h"

#include "Platform/Registry/Registry.h"

namespace codesign {
namespace {

constexpr char16_t kPolicyKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing";
constexpr char16_t kSignersValue[] = u"MakersSigners";

}  // namespace

std::vector<std::u16string> DefaultMakersSignerNames() {
  // The maker, its cloud company and the company of the product family.
  return {u"Tavvo Inc.", u"Tavvo Cloud Inc.", u"Kelmo Software Inc."};
}

bool ReadMachineNameList(const char16_t* subKey, const char16_t* valueName, std::vector<std::u16string>& names) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  std::u16string list;
  LSTATUS status = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && type == REG_MULTI_SZ) {
    list.resize(size / sizeof(char16_t));
    status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_MULTI_SZ) return false;
  // NUL-separated names up to the empty one.
  names.clear();
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = list.find(u'\0', start);
    std::u16string name = list.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (name.empty()) break;
    names.push_back(std::move(name));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return true;
}

std::vector<std::u16string> MakersSignerNames() {
  std::vector<std::u16string> names;
  if (!ReadMachineNameList(kPolicyKey, kSignersValue, names)) return DefaultMakersSignerNames();
  return names;
}

}  // namespace codesign
