// Internal: the process-wide I/O thread of the pipes: listeners, handshakes,
// clients waiting for a free instance, and the pending operations of pipes
// without a wait set.
#pragma once

#include <memory>

namespace Platform::PipeDetail {

struct Listener;
class PipeObject;

// Has the thread accept the listener's clients.
void EngineAddListener(const std::shared_ptr<Listener>& listener);
// Has the thread carry the pipe's pending operations forward.
void EngineWatch(const std::shared_ptr<PipeObject>& pipe);
// Has the thread look again (an instance may be free, a pipe has closed).
void EngineWake();

}  // namespace Platform::PipeDetail
