/*
 * Turns a Win32 error code into its English message. FormatMessageW searches a constant table,
 * then writes the text with its line ending and terminator either into the caller's buffer or into
 * a block from malloc, which LocalFree releases. The source, language and insert arguments are
 * ignored. On failure it returns 0 and sets the last error.
 */
#include "Platform/Win32/FormatMessage.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/NtStatus.h"

namespace {

// The view points at a string literal, so it stays valid for the whole run and nothing needs
// freeing.
struct MessageText {
  DWORD code;
  std::u16string_view text;
};

// The table is searched from the top and the first match wins, so the order of entries carries no
// meaning and a second entry for a code would never be used. Texts are stored without CR LF,
// because FormatMessageW appends it.
constexpr MessageText kTexts[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DRIVE, u"The system cannot find the drive specified."},
    {ERROR_NOT_READY, u"The device is not ready."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     u"The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     u"The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_BAD_NETPATH, u"The network path was not found."},
    {ERROR_NETNAME_DELETED, u"The specified network name is no longer available."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_SEM_TIMEOUT, u"The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
    {ERROR_DIRECTORY, u"The directory name is invalid."},
    {735, u"The wait operation abandoned its waiting object."},
    {ERROR_NOTIFY_CLEANUP,
     u"Indicates that a notify change request has been completed due to closing the handle which made the "
     u"notify change request."},
    {ERROR_OPERATION_ABORTED, u"The I/O operation has been aborted because of either a thread exit or an "
                              u"application request."},
    {ERROR_IO_INCOMPLETE, u"Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, u"Overlapped I/O operation is in progress."},
    {ERROR_NOTIFY_ENUM_DIR,
     u"A notify change request is being completed and the information is not being returned in the "
     u"caller's buffer. The caller now needs to enumerate the files to find the changes."},
    {ERROR_NOT_FOUND, u"Element not found."},
    {ERROR_NO_SYSTEM_RESOURCES, u"Insufficient system resources exist to complete the requested service."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
};

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*) {
  // The buffer is required in both modes, since with FORMAT_MESSAGE_ALLOCATE_BUFFER it is where
  // the new pointer is stored. Other flags are not rejected as long as FORMAT_MESSAGE_FROM_SYSTEM
  // is set.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view found;
  bool known = false;
  for (const MessageText& m : kTexts)
    if (m.code == messageId) {
      found = m.text;
      known = true;
      break;
    }
  if (!known) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The terminator is not counted. "Access is denied." has 17 characters, so length is 19 and the
  // buffer must hold 20.
  const std::size_t length = found.size() + 2;  // with CR LF
  WCHAR* target = buffer;
  // In this mode size is not looked at; the block is made exactly as large as the text needs.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    target = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
    if (!target) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<LPWSTR*>(buffer) = target;
  } else if (size < length + 1) {
    // Nothing has been written at this point, so a buffer that is too small keeps its content.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // memcpy counts bytes, hence the factor. The view carries no terminator, so the line ending and
  // the final zero are set one by one.
  std::memcpy(target, found.data(), found.size() * sizeof(WCHAR));
  target[found.size()] = u'\r';
  target[found.size() + 1] = u'\n';
  target[length] = 0;
  return static_cast<DWORD>(length);
}

// The pointer must come from malloc, as in FormatMessageW. Null is accepted, because free ignores
// it.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
