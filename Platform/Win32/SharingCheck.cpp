#include "Platform/Win32/SharingCheck.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "Platform/Win32/DirectoryChanges.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"

namespace Platform {

DWORD SharingCheckForRead(HANDLE file) {
  auto object = FileFromHandle(file);
  if (!object || object->IsFolder()) return ERROR_INVALID_HANDLE;
  const int fd = object->Fd();
  // A writer opening the file while the lease is held breaks it, and the
  // kernel signals the holder: SIGURG is ignored unless handled, unlike the
  // default SIGIO, which would end the process.
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return ERROR_SUCCESS;
  }
  if (errno == EAGAIN || errno == EBUSY) return ERROR_SHARING_VIOLATION;
  return WriteSeenWithoutClose(object->NativePath()) ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

}  // namespace Platform
