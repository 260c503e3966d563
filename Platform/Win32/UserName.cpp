/*
 * Answers the user's name from the first source that has one: an override set in the process, the
 * account entry of the real user id, then the environment. The name is settled first and only then
 * measured against the caller's buffer.
 */
#include "Platform/Win32/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Win32/Error.h"

namespace {

std::mutex g_overrideLock;
std::optional<std::string> g_override;

std::optional<std::string> PasswdName(uid_t uid) {
  // sysconf may answer -1 for "no fixed limit"; 16384 is then only a start, since ERANGE doubles
  // the buffer.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  if (!found || !pw.pw_name) return std::nullopt;
  return std::string(pw.pw_name);
}

}  // namespace

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<std::string> name;
  {
    // The copy is taken under the lock, so the account lookup runs without holding it.
    std::lock_guard<std::mutex> lock(g_overrideLock);
    name = g_override;
  }
  if (!name) name = PasswdName(::getuid());
  // A user id without an account entry (as in some containers): the login name.
  for (const char* variable : {"LOGNAME", "USER"})
    if (!name)
      if (const char* value = std::getenv(variable); value && *value) name = value;
  if (!name) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  // Counts the terminator: "anna" needs 5.
  const DWORD needed = static_cast<DWORD>(name->size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name->c_str(), needed);
  *size = needed;
  return TRUE;
}

namespace Platform {

void SetUserNameOverride(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(g_overrideLock);
  g_override = std::move(name);
}

}  // namespace Platform
