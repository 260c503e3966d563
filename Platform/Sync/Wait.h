// Waiting on kernel objects. Every waitable kind (mutexes here; events and
// others where they are defined) derives from Platform::WaitableObject.
#pragma once

#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

namespace Platform {

class WaitableObject : public KernelObject {
 public:
  // WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED (with the last
  // error set); milliseconds may be INFINITE.
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

}  // namespace Platform

// WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that is not waitable.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
