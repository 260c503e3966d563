// The signer names under which the makers sign their own programs: the
// machine value "MakersSigners" (REG_MULTI_SZ) of
//   HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Tavvo Cloud\Code Signing
// and, while it is missing or not a list, the built-in names. That key lies
// outside every place the common service writes to.
#pragma once

#include <string>
#include <vector>

namespace codesign {

std::vector<std::u16string> DefaultMakersSignerNames();
std::vector<std::u16string> MakersSignerNames();

// The names of a machine value (REG_MULTI_SZ) under HKEY_LOCAL_MACHINE, up
// to the first empty one; false while the value is missing or not a list.
bool ReadMachineNameList(const char16_t* subKey, const char16_t* valueName, std::vector<std::u16string>& names);

}  // namespace codesign
