// Group membership of the calling process, for the administrator test. The
// administrators group stands for the effective user id 0.
#pragma once

#include "Platform/Win32/Types.h"

enum WELL_KNOWN_SID_TYPE { WinBuiltinAdministratorsSid = 26 };

using PSID = void*;
#define SECURITY_MAX_SID_SIZE 68

// Writes the SID of a known group into the buffer (*size bytes, set to the
// bytes used); FALSE with ERROR_INSUFFICIENT_BUFFER when too small, or
// ERROR_INVALID_PARAMETER for a group this layer does not know.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size);

// Whether the calling process (token null) is a member of the group.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember);
