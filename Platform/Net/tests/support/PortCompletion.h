// Test helper: the next packet of a completion port, with the wait's result.
#pragma once

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Win32/Error.h"

namespace Platform::Testing {

struct Completion {
  BOOL ok;
  DWORD error;  // GetLastError after a failed wait, else 0
  DWORD bytes;
  ULONG_PTR key;
  OVERLAPPED* overlapped;
};

inline Completion NextCompletion(HANDLE port, DWORD timeout = 5000) {
  Completion c{};
  c.ok = GetQueuedCompletionStatus(port, &c.bytes, &c.key, &c.overlapped, timeout);
  c.error = c.ok ? 0 : GetLastError();
  return c;
}

}  // namespace Platform::Testing
