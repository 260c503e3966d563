// Loopback ports for servers the tests start.
#pragma once

#include <chrono>

#include "testsupport/Child.h"

namespace testsupport {

// A port on 127.0.0.1 that was free a moment ago (another program may take
// it before the server binds it: start servers through Server::StartOnFreePort),
// chosen below the ports of outgoing connections where the system has them.
int FreeLoopbackPort();

// For servers that print nothing once they listen: waits until `child` itself
// (not some other program that took the port first) listens on port `port`.
// False when the child ends or the time runs out.
bool WaitForListener(Child& child, int port, std::chrono::milliseconds timeout = 20s);

}  // namespace testsupport
