/*
 * Serves Win32 file handles with POSIX descriptors. CreateFileW hands pipe names to the pipe code,
 * maps other names to native paths, opens a descriptor and registers an object for it; later calls
 * find that object through the handle. ReadFile and WriteFile work on the StreamObject interface,
 * while seek, size and time calls need a FileObject. The file position is the descriptor's own, so
 * users of one handle share it. Failures come back as FALSE or a sentinel value.
 */
#include "Platform/Win32/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Win32/DirectoryChanges.h"
#include "Platform/Win32/FileStat.h"
#include "Platform/Win32/PathMap.h"

namespace Platform {
namespace {

// GENERIC_ALL is in both masks and so opens O_RDWR. A request that matches neither mask, such as
// FILE_READ_ATTRIBUTES alone, is opened O_RDONLY and therefore still needs read permission.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA;
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// OffsetHigh 1 with Offset 16 gives 4294967312.
off_t OffsetOf(const OVERLAPPED* o) {
  return static_cast<off_t>((static_cast<ULONGLONG>(o->u.s.OffsetHigh) << 32) | o->u.s.Offset);
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

// The object owns `fd` from here on, so whoever passed it must not close it.
FileObject::FileObject(int fd, bool isFolder, std::string native)
    : fd_(fd), isFolder_(isFolder), native_(std::move(native)) {}

// Runs when the last shared_ptr goes, so a call that still holds one keeps the descriptor open.
FileObject::~FileObject() {
  if (fd_ >= 0) ::close(fd_);
}

// The end of the file shows in two ways: without `overlapped` the read succeeds with 0 bytes, with
// it the call fails with ERROR_HANDLE_EOF.
BOOL FileObject::Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
  if (isFolder_) return Fail(ERROR_INVALID_FUNCTION);
  ssize_t n;
  do {
    // A signal that arrives before any byte is moved ends the call with EINTR; that is no failure
    // of the file, so the call is repeated.
    n = overlapped ? ::pread(fd_, buffer, toRead, OffsetOf(overlapped)) : ::read(fd_, buffer, toRead);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (read) *read = static_cast<DWORD>(n);
  if (overlapped) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = static_cast<ULONG_PTR>(n);
    // A positioned read on a synchronous handle moves the file pointer too.
    ::lseek(fd_, OffsetOf(overlapped) + n, SEEK_SET);
    // The count of 0 is already stored at this point. A request for 0 bytes is not taken for the
    // end of the file.
    if (n == 0 && toRead > 0) return Fail(ERROR_HANDLE_EOF);
  }
  return TRUE;
}

// One successful system call ends the loop, so fewer bytes than asked can be written and TRUE
// returned; the count tells how many.
BOOL FileObject::Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  if (isFolder_) return Fail(ERROR_INVALID_FUNCTION);
  ssize_t n;
  do {
    n = overlapped ? ::pwrite(fd_, buffer, toWrite, OffsetOf(overlapped)) : ::write(fd_, buffer, toWrite);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (written) *written = static_cast<DWORD>(n);
  if (overlapped) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = static_cast<ULONG_PTR>(n);
    ::lseek(fd_, OffsetOf(overlapped) + n, SEEK_SET);
  }
  return TRUE;
}

std::shared_ptr<FileObject> FileFromHandle(HANDLE handle) {
  auto file = LookupHandleAs<FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

}  // namespace Platform

using Platform::FileFromHandle;
using Platform::SetLastErrorFromErrno;

// Arguments, name and existing entry are checked before the opens that can create or truncate, so
// a refused call leaves the disk as it was. Folders take a branch of their own, and a file is then
// opened according to the disposition.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Pipe names branch off before the path mapping and never reach it.
  if (Platform::IsPipePath(fileName))
    return Platform::OpenPipeClient(fileName, desiredAccess, creationDisposition, flagsAndAttributes);
  std::string native;
  // The mapping answers 0 or a Win32 code, not an errno, so the value is stored without
  // translation.
  if (DWORD err = Platform::ToNativePath(fileName, native)) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantRead = desiredAccess & Platform::kReadAccess;
  const bool wantWrite = desiredAccess & Platform::kWriteAccess;
  int flags = O_CLOEXEC;
  flags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Append access alone makes every write land at the current end of the file. With a general
  // write right beside it, writes go to the file position: FILE_APPEND_DATA gives O_WRONLY with
  // O_APPEND, FILE_APPEND_DATA with GENERIC_WRITE plain O_WRONLY.
  if ((desiredAccess & FILE_APPEND_DATA) && !(desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)))
    flags |= O_APPEND;
  // The mode counts only when the file is created, and the umask narrows it. Even with 0444 the
  // creating open itself may write; the mode binds later opens.
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;

  Platform::Detail::FileInfo info;
  // A final link is not followed here, so a link to a missing file counts as existing.
  const bool existed = Platform::Detail::StatPath(native, info) == 0;
  const bool existedAsFolder = existed && info.isFolder;

  // Sorts out bad dispositions early, which is why the second switch needs no default. Truncation
  // needs write access because the effect of O_TRUNC with O_RDONLY is unspecified.
  switch (creationDisposition) {
    case CREATE_NEW:
    case CREATE_ALWAYS:
    case OPEN_EXISTING:
    case OPEN_ALWAYS:
      break;
    case TRUNCATE_EXISTING:
      if (!wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }

  if (existedAsFolder) {
    // Folders open only for reading attributes and times, with backup semantics.
    if (creationDisposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || wantWrite ||
        creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // O_DIRECTORY makes the open fail if something other than a folder has taken the name since
    // the check.
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      Platform::SetLastErrorForPath(errno, native);
      return INVALID_HANDLE_VALUE;
    }
    if ((flagsAndAttributes & FILE_FLAG_OVERLAPPED) && (desiredAccess & FILE_LIST_DIRECTORY))
      return Platform::OpenDirectoryForChanges(fd, native);
    SetLastError(creationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return Platform::RegisterHandle(std::make_shared<Platform::FileObject>(fd, true, native));
  }

  // A read-only file refuses write access, as on Windows (even to root).
  struct stat target;
  // `info` describes a link itself, so a second stat that follows links fetches the write bit of
  // the file that would be written.
  if (existed && wantWrite && ::stat(native.c_str(), &target) == 0 && !(target.st_mode & S_IWUSR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  int fd = -1;
  bool created = false;
  switch (creationDisposition) {
    case CREATE_NEW:
      // O_EXCL lets the kernel decide whether the file is new, even if another process creates it
      // after the check above.
      fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, mode);
      created = fd >= 0;
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // The exclusive attempt comes first because its outcome tells whether this call made the
      // file, and the last error reported on success depends on that.
      fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        created = true;
      } else if (errno == EEXIST) {
        // It exists (or is a link to a missing file, which this creates).
        const int truncate = creationDisposition == CREATE_ALWAYS ? O_TRUNC : 0;
        // O_CREAT also covers a file deleted between the two opens. Only CREATE_ALWAYS adds
        // O_TRUNC, so OPEN_ALWAYS keeps the content.
        fd = ::open(native.c_str(), flags | truncate | O_CREAT, mode);
      }
      break;
    case OPEN_EXISTING:
      fd = ::open(native.c_str(), flags);
      break;
    case TRUNCATE_EXISTING:
      fd = ::open(native.c_str(), flags | O_TRUNC);
      break;
  }
  if (fd < 0) {
    // Saved at once, as later calls may change errno.
    int err = errno;
    if (creationDisposition == CREATE_NEW && err == EEXIST)
      SetLastError(ERROR_FILE_EXISTS);
    else if (err == EISDIR)
      SetLastError(ERROR_ACCESS_DENIED);
    else if (err == ENOENT && creationDisposition != OPEN_EXISTING && creationDisposition != TRUNCATE_EXISTING)
      SetLastError(ERROR_PATH_NOT_FOUND);  // creating: only the folder can be missing
    else
      Platform::SetLastErrorForPath(err, native);
    return INVALID_HANDLE_VALUE;
  }
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_DSYNC);
  const bool reportExisting =
      !created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  HANDLE h = Platform::RegisterHandle(std::make_shared<Platform::FileObject>(fd, false, native));
  // Set after the handle is registered, so that nothing done there can replace it.
  // ERROR_ALREADY_EXISTS beside a valid handle is a success: it tells the caller that the file was
  // there before.
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  // Cleared before any check, so a failed call does not leave an old count behind.
  if (read) *read = 0;
  auto stream = Platform::LookupHandleAs<Platform::StreamObject>(file);
  if (!stream) return Platform::Fail(ERROR_INVALID_HANDLE);
  if (!buffer && toRead) return Platform::Fail(ERROR_INVALID_PARAMETER);
  return stream->Read(buffer, toRead, read, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto stream = Platform::LookupHandleAs<Platform::StreamObject>(file);
  if (!stream) return Platform::Fail(ERROR_INVALID_HANDLE);
  // A null buffer is accepted when there is nothing to write.
  if (!buffer && toWrite) return Platform::Fail(ERROR_INVALID_PARAMETER);
  return stream->Write(buffer, toWrite, written, overlapped);
}

// Turns the move into an absolute position and seeks there. With FILE_END on a 100-byte file, a
// distance of -30 gives 100 - 30 = 70, while -130 gives -30 and is refused. A position past the
// end is allowed and does not by itself make the file longer.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
  auto f = FileFromHandle(file);
  if (!f) return FALSE;
  int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR
             : moveMethod == FILE_END   ? SEEK_END : -1;
  if (whence < 0) return Platform::Fail(ERROR_INVALID_PARAMETER);
  off_t base = whence == SEEK_SET ? 0 : ::lseek(f->Fd(), 0, whence);
  if (base < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  // Checked here for the sake of the code: lseek would fail with EINVAL, which translates to
  // ERROR_INVALID_PARAMETER.
  if (distance.QuadPart < 0 && base + distance.QuadPart < 0) return Platform::Fail(ERROR_NEGATIVE_SEEK);
  off_t pos = ::lseek(f->Fd(), base + distance.QuadPart, SEEK_SET);
  if (pos < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  LARGE_INTEGER d;
  // With a high half, the low half is taken as unsigned, or its sign would spread over the high
  // bits: high 0 and low -1 mean 4294967295. Without one the distance is a signed 32-bit number,
  // and -1 means one byte back.
  d.QuadPart = distanceHigh ? ((static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distance))
                            : static_cast<LONGLONG>(distance);
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(file, d, &pos, moveMethod)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) {
    *distanceHigh = pos.u.HighPart;
  } else if (pos.QuadPart > 0xFFFFFFFFll) {
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);  // callers tell -1 apart from a real position by the last error
  return pos.u.LowPart;
}

// Cuts or extends the file at the current position, which stays where it is. At position 10 a
// 100-byte file keeps its first 10 bytes; a shorter file grows to 10, and the added bytes read as
// zeros.
BOOL SetEndOfFile(HANDLE file) {
  auto f = FileFromHandle(file);
  if (!f) return FALSE;
  off_t pos = ::lseek(f->Fd(), 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->Fd(), pos) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto f = FileFromHandle(file);
  if (!f) return FALSE;
  if (!size) return Platform::Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(f->Fd(), &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  // For folders and devices st_size does not count content bytes, so they report 0.
  size->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size.u.HighPart);
  // A real size can have the same low half as INVALID_FILE_SIZE; a last error of ERROR_SUCCESS
  // tells the two apart.
  SetLastError(ERROR_SUCCESS);
  return size.u.LowPart;
}

BOOL FlushFileBuffers(HANDLE file) {
  // A FileObject is a StreamObject too, so files must be ruled out first before the second lookup
  // can mean a pipe. A handle that is neither falls through and fails in FileFromHandle.
  if (!Platform::LookupHandleAs<Platform::FileObject>(file) && Platform::LookupHandleAs<Platform::StreamObject>(file))
    return Platform::FlushPipe(file);
  auto f = FileFromHandle(file);
  if (!f) return FALSE;
  if (::fsync(f->Fd()) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  auto f = FileFromHandle(file);
  if (!f) return FALSE;
  Platform::Detail::FileInfo info;
  // StatFd returns the errno value, so it is passed on explicitly. Each of the three results may
  // be null if the caller does not want it.
  if (int err = Platform::Detail::StatFd(f->Fd(), info)) {
    SetLastErrorFromErrno(err);
    return FALSE;
  }
  if (creation) *creation = info.creation;
  if (lastAccess) *lastAccess = info.lastAccess;
  if (lastWrite) *lastWrite = info.lastWrite;
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  auto f = FileFromHandle(file);
  if (!f) return FALSE;
  // A null time, or one of 0, leaves that time as it is.
  auto toSpec = [](const FILETIME* ft) {
    // UTIME_OMIT in tv_nsec tells futimens to leave that time alone; it is overwritten only when a
    // real time was given.
    struct timespec ts {0, UTIME_OMIT};
    if (ft && Platform::FileTimeToUInt64(*ft) != 0) {
      std::uint32_t ns = 0;
      ts.tv_sec = Platform::UnixFromFileTime(*ft, &ns);
      ts.tv_nsec = ns;
    }
    return ts;
  };
  // futimens expects the access time first and the write time second.
  struct timespec times[2] = {toSpec(lastAccess), toSpec(lastWrite)};
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return TRUE;
  if (::futimens(f->Fd(), times) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}
