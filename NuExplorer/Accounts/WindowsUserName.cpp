/*
 * Looks for the user name in the registry first and asks the system when nothing is stored there.
 */
#include "NuExplorer/Accounts/WindowsUserName.h"

#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/Registry.h"
#include "Platform/Win32/UserName.h"

CStringA GetWindowsUserName() {
  const CString stored = OrbCommon::RegQueryString(HKEY_CURRENT_USER, kProductRegistryKey, u"username", u"");
  if (!stored.IsEmpty()) return CStringA(stored);
  char name[257] = {};
  DWORD size = sizeof name;
  // A failure returns an empty name and stores nothing, so the next call asks again.
  if (!GetUserNameA(name, &size)) return {};
  const CStringA userName(name);
  OrbCommon::RegWriteString(HKEY_CURRENT_USER, kProductRegistryKey, u"username", CString(userName));
  return userName;
}
