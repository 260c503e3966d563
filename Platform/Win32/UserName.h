// The logon name of the user the process runs for.
#pragma once

#include <optional>
#include <string>

#include "Platform/Win32/Types.h"

// The passwd name of the real user id (else LOGNAME or USER), as bytes, with
// its terminating 0.
// *size is the buffer's size in characters on entry; on success it becomes
// the name's length plus 1. A short buffer fails with
// ERROR_INSUFFICIENT_BUFFER and *size set to what is needed; no name known
// fails with ERROR_NONE_MAPPED.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);

namespace Platform {

// Makes GetUserNameA answer this name instead of the passwd entry (the
// user's account renamed); nullopt restores the passwd entry.
void SetUserNameOverride(std::optional<std::string> name);

}  // namespace Platform
