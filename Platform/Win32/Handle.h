// Kernel-object handles: a process-wide table mapping HANDLE values to the
// objects behind them. Every kind of object (file, find, mutex, key, ...)
// derives from Platform::KernelObject; CloseHandle removes the handle from
// the table and calls the object's Close.
#pragma once

#include <memory>

#include "Platform/Win32/Types.h"

// Taken by the calls that create kernel objects (files, folders, mutexes,
// events); only a null pointer or the inherit flag is meaningful here.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

namespace Platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called once for each handle to this object when that handle is closed.
  // Calls still running on other threads keep the object alive until they
  // return; resources they use are best freed in the destructor. The result
  // is CloseHandle's (set the last error when answering FALSE).
  virtual BOOL Close() { return TRUE; }
};

// Enters an object into the table and answers its new handle (never null
// and never INVALID_HANDLE_VALUE). An object may be entered more than once;
// each handle is closed on its own. Answers null for a null object.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null (null, INVALID_HANDLE_VALUE, closed or
// never issued handles).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object behind a handle when it is of kind T, else null.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes a handle from the table without calling Close; answers the object
// that was behind it, or null.
std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle);

// Pseudo-handles (GetCurrentThread's) are not in the table: each stands for
// an object of the calling thread, which its resolver answers. CloseHandle on
// one does nothing and succeeds. Values must be small negative numbers.
using PseudoHandleResolver = std::shared_ptr<KernelObject> (*)();
void RegisterPseudoHandle(HANDLE value, PseudoHandleResolver resolver);

// Number of open handles (for leak checks in tests).
std::size_t OpenHandleCount();

}  // namespace Platform

// Closes a handle: FALSE with ERROR_INVALID_HANDLE when it is not open.
BOOL CloseHandle(HANDLE handle);
