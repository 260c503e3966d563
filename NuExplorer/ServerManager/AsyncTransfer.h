// The holder of a transfer that goes on after AsyncGET or AsyncPUT has
// returned. Its owner waits on the result's completion event, reads the
// status and the state, and releases it with ReleaseAsyncTransfer.
#pragma once

#include <atomic>
#include <cstdint>

#include "OrbNetwork/SessionResult.h"

namespace OrbNetwork {
class CSession;
}

struct SAsyncTransfer {
  std::atomic<std::int32_t> state{0};  // 1 once the user stopped the transfer (set from another thread)
  OrbNetwork::CSession* session = nullptr;  // pooled, marked as held
  OrbNetwork::CHTTPSessionResult result;
};

// Detaches the result from its session, clears the session's held mark and
// destroys the holder; null is ignored.
void ReleaseAsyncTransfer(SAsyncTransfer* transfer);
