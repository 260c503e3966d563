/*
 * Fills the Win32 record of an open file or folder from two queries on its descriptor: StatFd
 * gives attributes, times and size, fstat the device, inode and link count.
 */
#include "Platform/Win32/FileInformation.h"

#include <sys/stat.h>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileStat.h"

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  auto f = Platform::FileFromHandle(file);
  if (!f) return FALSE;
  if (!information) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Platform::Detail::FileInfo info;
  struct stat st;
  // Both queries finish before the caller's record is touched, so a failure here leaves it
  // unchanged.
  if (Platform::Detail::StatFd(f->Fd(), info) != 0 || ::fstat(f->Fd(), &st) != 0) {
    Platform::SetLastErrorFromErrno();
    return FALSE;
  }
  *information = BY_HANDLE_FILE_INFORMATION{};
  information->dwFileAttributes = info.attributes;
  information->ftCreationTime = info.creation;
  information->ftLastAccessTime = info.lastAccess;
  information->ftLastWriteTime = info.lastWrite;
  information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  // A size of 5368709120 bytes is split into high 1 and low 1073741824.
  information->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
  information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  // Widening first keeps the shift by 32 valid even where ino_t has only 32 bits.
  information->nFileIndexHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_ino) >> 32);
  information->nFileIndexLow = static_cast<DWORD>(st.st_ino & 0xFFFFFFFFu);
  return TRUE;
}
