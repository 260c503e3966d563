#include "Platform/Sync/Wait.h"

#include "Platform/Win32/Error.h"

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = Platform::LookupHandleAs<Platform::WaitableObject>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}
