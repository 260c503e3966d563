/*
 * Orders paths by lowercased UTF-16 unit, so \Docs and \docs count as one set entry and a prefix
 * sorts before longer paths.
 */
#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"

#include <algorithm>
#include <cwctype>

bool TowlowerPathLess::operator()(const OrbFileSystem::WinPath& a, const OrbFileSystem::WinPath& b) const {
  const std::u16string& x = a.native();
  const std::u16string& y = b.native();
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char16_t l, char16_t r) {
    return std::towlower(static_cast<wint_t>(l)) < std::towlower(static_cast<wint_t>(r));
  });
}
