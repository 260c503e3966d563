// Which programs the common service serves: a signed program of the makers,
// run by the user of an active session.
#pragma once

#include "pipe/OrbPipeServer.h"

// The pipe server's client check: the client's user must be the user of an
// active session, and the program file it runs (not a file put in its place
// since, nor a deleted one) must verify with `VerifyCodeSign` under the
// makers' signer names.
bool IsTrustedClientImage(const OrbPipe::PipeClientIdentity& client);

// Whether uid is the user of a session in the foreground of its seat.
bool IsActiveSessionUser(ULONG uid);
