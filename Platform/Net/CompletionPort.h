// Internal: the completion ports' side that the socket engine and the pipes
// reach: queuing a packet and the epoll thread's look at a port.
#pragma once

#include <memory>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"

namespace Platform::NetCore {

struct Packet {
  ULONG_PTR key;
  DWORD bytes;
  OVERLAPPED* overlapped;
  DWORD error;
  DWORD status;
  // Posted by PostQueuedCompletionStatus: its OVERLAPPED is left untouched
  // when taken, as it may already serve the next operation.
  bool posted = false;
};

class PortObject;

// Queues the packet and wakes a worker for it; false once the port closed.
bool PostToPort(PortObject& port, const Packet& packet);
// The epoll thread's look at a watched port (PortObject::Tick); false when
// it need not look again.
bool TickPort(PortObject& port);
// Has the epoll thread look at the port about once a millisecond while it
// holds unannounced packets (PortObject::Tick).
void WatchPort(const std::shared_ptr<PortObject>& port);

}  // namespace Platform::NetCore
