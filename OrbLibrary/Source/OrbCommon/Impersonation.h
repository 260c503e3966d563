// Acting for the user who is logged on interactively, from a process that
// runs under another account.
#pragma once

namespace OrbCommon {

// The calling thread impersonates the user of the first active session;
// end it with RevertToSelf on the same thread. False when anything failed
// (no active session, no right to take the user's token, ...): the thread
// then holds no impersonation from this call. Every step is traced in the
// legacy log.
bool ImpersonateCurrentUser();

}  // namespace OrbCommon
