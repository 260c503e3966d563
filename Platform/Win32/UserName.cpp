#include "Platform/Win32/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Win32/Error.h"

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  std::vector<char> scratch(16384);
  passwd entry{};
  passwd* found = nullptr;
  const char* name = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    name = found->pw_name;
  // A uid without an account entry (as in some containers): the login name.
  for (const char* variable : {"LOGNAME", "USER"})
    if (!name)
      if (const char* value = std::getenv(variable); value && *value) name = value;
  if (!name) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(std::strlen(name) + 1);
  if (!buffer || !size || *size < needed) {
    if (size) *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name, needed);
  *size = needed;
  return TRUE;
}
