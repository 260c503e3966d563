/*
 * Answers whether the process is an administrator with one fixed SID: CreateWellKnownSid copies it
 * out, and CheckTokenMembership compares the bytes and tests for effective user id 0.
 */
#include "Platform/Env/Token.h"

#include <unistd.h>

#include <cstring>

#include "Platform/Win32/Error.h"

namespace {
// Revision 1, two sub-authorities, the NT authority, 32 (built-in domain), 544.
const BYTE kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
}  // namespace

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size) {
  if (!size || type != WinBuiltinAdministratorsSid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null buffer is a size query: it fails, but *size then holds the 16 bytes needed.
  if (!sid || *size < sizeof kAdministrators) {
    *size = sizeof kAdministrators;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, kAdministrators, sizeof kAdministrators);
  *size = sizeof kAdministrators;
  return TRUE;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
  // Only a null token is accepted, as the answer is always about the calling process.
  if (token || !sid || !isMember) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *isMember = std::memcmp(sid, kAdministrators, sizeof kAdministrators) == 0 && ::geteuid() == 0;
  return TRUE;
}
