// Whether a process of another user holds a named event (see Event.h), for
// a root process that must learn whether a session user's program runs: a
// process started by the setup runs as root, the program as the user, so
// the user's own named events are out of its sight.
//
// The user's marks lie in "kelmodrive/event" of the user's runtime folder
// (Platform/Shell/Session.h), else in the user's "kelmodrive-<uid>" of the
// temporary folder. The check only reads: nothing is created there, no link
// is followed, and a mark that is not a plain file of the user's counts as
// none.
#pragma once

#include <optional>

#include "Platform/Win32/Types.h"

namespace Platform {

// TRUE when a process holds the user's event of this name. FALSE with
// ERROR_ACCESS_DENIED for a caller that is not root, ERROR_FILE_NOT_FOUND
// when no process of the user holds it, ERROR_INVALID_PARAMETER for an
// empty name.
BOOL UserHoldsNamedEvent(unsigned uid, LPCWSTR name);

// For a root caller: whether a process of the active session's user holds
// the event; nothing when there is no active session, it is root's own, or
// the caller is not root (the caller's own events then tell).
std::optional<bool> ActiveSessionUserHoldsNamedEvent(LPCWSTR name);

}  // namespace Platform
