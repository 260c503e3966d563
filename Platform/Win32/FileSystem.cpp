/*
 * Carries out the Win32 calls that work on paths: attributes, move, copy, delete, folders and free
 * space. Names are mapped to native paths first. StatPath then finds the cases that Win32 refuses
 * but POSIX would let through, such as deleting a read-only file, before the system call is made
 * and its errno translated. A move between devices becomes a copy through CopyNative, which
 * CopyFileW uses too. The free-space answer can be replaced by a process-wide hook.
 */
#include "Platform/Win32/FileSystem.h"

#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileStat.h"
#include "Platform/Win32/PathMap.h"

using Platform::SetLastErrorFromErrno;

namespace {

using Platform::Detail::FileInfo;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Maps a path argument; on failure the last error is set.
bool Map(LPCWSTR path, std::string& native) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (DWORD err = Platform::ToNativePath(path, native)) {
    SetLastError(err);
    return false;
  }
  return true;
}

BOOL FailForPath(int err, const std::string& native) {
  Platform::SetLastErrorForPath(err, native);
  return FALSE;
}

// Links are left out because deleting or replacing one touches the link and not the file behind
// it.
bool IsReadOnlyFile(const FileInfo& info) {
  return !info.isLink && !info.isFolder && (info.attributes & FILE_ATTRIBUTE_READONLY);
}

void SplitSize(ULONGLONG size, DWORD& high, DWORD& low) {
  high = static_cast<DWORD>(size >> 32);
  low = static_cast<DWORD>(size & 0xFFFFFFFFu);
}

// Copies a regular file's bytes, mode and last write time to a new or
// truncated file; `exclusive` refuses an existing target.
BOOL CopyNative(const std::string& from, const std::string& to, bool exclusive) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailForPath(errno, from);
  struct stat st;
  // Opening a folder for reading succeeds, so it has to be caught here, before the target is
  // created or truncated.
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(in);
    return Fail(ERROR_ACCESS_DENIED);
  }
  // O_EXCL refuses a target that appears after the caller's own check. The mode 0666 is
  // provisional: the source's mode is set once the bytes are across.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0666);
  if (out < 0) {
    // Kept before the close, which may change errno.
    int err = errno;
    ::close(in);
    if (err == EEXIST) return Fail(ERROR_FILE_EXISTS);
    if (err == EISDIR) return Fail(ERROR_ACCESS_DENIED);
    if (err == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailForPath(err, to);
  }
  std::vector<char> buf(1 << 16);
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    // A write may take less than it was offered. If 40000 of 65536 bytes are accepted, the next
    // round offers the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = errno;
        break;
      }
      done += w;
    }
    // The break after a failed write ends only the inner loop; this one ends the copy.
    if (err) break;
  }
  if (!err) {
    // The times are set after the last write, since each write would renew the write time.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, st.st_mode & 07777);
  }
  ::close(in);
  // Some file systems, NFS among them, report a failed write only at close. An earlier error is
  // the cause and takes precedence.
  if (::close(out) != 0 && !err) err = errno;
  if (err) {
    SetLastErrorFromErrno(err);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR fileName) {
  std::string native;
  if (!Map(fileName, native)) return INVALID_FILE_ATTRIBUTES;
  FileInfo info;
  // A final link is described itself, so a link whose target is missing still has attributes.
  if (int err = Platform::Detail::StatPath(native, info)) {
    Platform::SetLastErrorForPath(err, native);
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.attributes;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID out) {
  if (level != GetFileExInfoStandard || !out) return Fail(ERROR_INVALID_PARAMETER);
  std::string native;
  if (!Map(fileName, native)) return FALSE;
  FileInfo info;
  if (int err = Platform::Detail::StatPath(native, info)) return FailForPath(err, native);
  // `level` fixes the type behind the untyped pointer, which is why other levels are refused
  // above.
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(out);
  data->dwFileAttributes = info.attributes;
  data->ftCreationTime = info.creation;
  data->ftLastAccessTime = info.lastAccess;
  data->ftLastWriteTime = info.lastWrite;
  SplitSize(info.size, data->nFileSizeHigh, data->nFileSizeLow);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  std::string native;
  if (!Map(fileName, native)) return FALSE;
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return FailForPath(errno, native);
  mode_t mode = st.st_mode & 07777;
  // Only READONLY is carried over to the mode. Setting it turns 0664 into 0444; clearing it gives
  // 0644, as only the owner's write bit comes back.
  mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
  // Without a change chmod is skipped, so a caller who does not own the file succeeds when the
  // mode is already right.
  if (wanted != mode && ::chmod(native.c_str(), wanted) != 0) return FailForPath(errno, native);
  return TRUE;
}

namespace {

// Flushes one file's or folder's data and metadata to disk; errors are ignored.
void SyncPath(const std::string& native) {
  // Read access is enough for fsync and also works for folders, which cannot be opened for
  // writing.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags) {
  std::string from, to;
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    // A deletion "at the next restart": at once. A process that still runs
    // the file keeps it until it ends, which is what the delay is for.
    if (newName) return Fail(ERROR_NOT_SUPPORTED);
    if (!Map(existingName, from)) return FALSE;
    if (::unlink(from.c_str()) != 0) return FailForPath(errno, from);
    return TRUE;
  }
  if (!Map(existingName, from) || !Map(newName, to)) return FALSE;
  FileInfo src;
  if (int err = Platform::Detail::StatPath(from, src)) return FailForPath(err, from);
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING;

  FileInfo dst;
  // A link to a missing file counts as an existing target, since the link itself would be
  // replaced.
  const bool targetExists = Platform::Detail::StatPath(to, dst) == 0;
  if (targetExists) {
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    // A link to a folder may be replaced, because rename swaps the link and leaves the folder
    // alone.
    if (dst.isFolder && !dst.isLink) return Fail(ERROR_ACCESS_DENIED);
    // rename goes by the rights on the folder and ignores the target's own mode, so the read-only
    // rule must be applied here.
    if (IsReadOnlyFile(dst)) return Fail(ERROR_ACCESS_DENIED);
  }
  // RENAME_NOREPLACE has the kernel refuse a target that appears after the check above.
  int rc = replace ? ::rename(from.c_str(), to.c_str())
                   : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // EINVAL can mean that the file system does not know the flag, ENOSYS that the kernel lacks the
  // call. Moving a folder into itself gives EINVAL too, and the plain rename then fails the same
  // way.
  if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // The file system has no exclusive rename: fall back on a checked one.
    FileInfo again;
    if (Platform::Detail::StatPath(to, again) == 0) return Fail(ERROR_ALREADY_EXISTS);
    rc = ::rename(from.c_str(), to.c_str());
  }
  if (rc == 0) {
    if (flags & MOVEFILE_WRITE_THROUGH) SyncPath(Platform::NativeParent(to));  // the rename itself is on disk
    return TRUE;
  }
  // Holds the error of whichever rename ran last.
  int err = errno;
  if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  if (err == EXDEV) {
    // rename cannot cross file systems. A copy needs the caller's leave and is made for single
    // files only.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || src.isFolder) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyNative(from, to, !replace)) return FALSE;
    if (flags & MOVEFILE_WRITE_THROUGH) {
      // A move made as a copy is flushed before the source goes.
      SyncPath(to);
      // The folder is flushed as well, since its new entry is what lets the copy be found after a
      // crash.
      SyncPath(Platform::NativeParent(to));
    }
    // The source goes only after the copy has succeeded. If this fails, both files exist and the
    // call reports an error.
    if (::unlink(from.c_str()) != 0) return FailForPath(errno, from);
    return TRUE;
  }
  if (err == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);  // the source is there: the target's folder is not
  if (err == ENOTEMPTY || err == EISDIR) return Fail(ERROR_ACCESS_DENIED);
  SetLastErrorFromErrno(err);
  return FALSE;
}

BOOL MoveFileW(LPCWSTR existingName, LPCWSTR newName) { return MoveFileExW(existingName, newName, 0); }

BOOL CopyFileW(LPCWSTR existingName, LPCWSTR newName, BOOL failIfExists) {
  std::string from, to;
  if (!Map(existingName, from) || !Map(newName, to)) return FALSE;
  FileInfo dst;
  if (Platform::Detail::StatPath(to, dst) == 0) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    struct stat target;
    // The second stat follows links, because the copy would write through a link into its target.
    if (dst.isFolder || (::stat(to.c_str(), &target) == 0 && !(target.st_mode & S_IWUSR)))
      return Fail(ERROR_ACCESS_DENIED);
  }
  // `failIfExists` is passed on as the exclusive flag, so a target created since the check is
  // refused too.
  return CopyNative(from, to, failIfExists);
}

BOOL DeleteFileW(LPCWSTR fileName) {
  std::string native;
  if (!Map(fileName, native)) return FALSE;
  FileInfo info;
  if (int err = Platform::Detail::StatPath(native, info)) return FailForPath(err, native);
  // unlink ignores the file's own mode, so READONLY has to be cleared before a deletion works. A
  // link to a folder is refused here; RemoveDirectoryW takes it.
  if (info.isFolder || IsReadOnlyFile(info)) return Fail(ERROR_ACCESS_DENIED);
  if (::unlink(native.c_str()) != 0) return FailForPath(errno, native);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  std::string native;
  if (!Map(pathName, native)) return FALSE;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // The trailing slashes had to go first: with one, the system would resolve a link to its folder
  // and the link itself would not be seen.
  FileInfo info;
  if (int err = Platform::Detail::StatPath(native, info)) return FailForPath(err, native);
  if (!info.isFolder) return Fail(ERROR_DIRECTORY);
  if (info.isLink) {
    // The link goes, never what it points to.
    if (::unlink(native.c_str()) != 0) return FailForPath(errno, native);
    return TRUE;
  }
  if (::rmdir(native.c_str()) != 0) {
    // POSIX lets rmdir report a folder with entries by either value.
    if (errno == ENOTEMPTY || errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    return FailForPath(errno, native);
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes) {
  std::string native;
  if (!Map(pathName, native)) return FALSE;
  if (::mkdir(native.c_str(), 0777) != 0) {
    int err = errno;
    if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    // mkdir makes only the last component, so ENOENT means that a folder above it is missing.
    if (err == ENOENT || err == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
    SetLastErrorFromErrno(err);
    return FALSE;
  }
  return TRUE;
}

namespace {
// Guards g_diskFreeHook, which one thread may replace while another asks for the free space.
std::mutex g_diskFreeLock;
Platform::DiskFreeSpaceHook g_diskFreeHook;
}  // namespace

// An empty hook brings back the answer of the file system.
void Platform::SetDiskFreeSpaceHook(DiskFreeSpaceHook hook) {
  std::lock_guard<std::mutex> guard(g_diskFreeLock);
  g_diskFreeHook = std::move(hook);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
  Platform::DiskFreeSpaceHook hook;
  {
    std::lock_guard<std::mutex> guard(g_diskFreeLock);
    // The hook is copied under the lock and called after its release, so it may take long or set
    // another hook without a deadlock.
    hook = g_diskFreeHook;
  }
  if (hook) return hook(directoryName, freeToCaller, total, totalFree);
  std::string native = ".";
  if (directoryName && !Map(directoryName, native)) return FALSE;
  struct statvfs vfs;
  if (::statvfs(native.c_str(), &vfs) != 0) {
    int err = errno;
    if (err == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    SetLastErrorFromErrno(err);
    return FALSE;
  }
  // The block counts are in units of f_frsize; f_bsize stands in where that is 0. With a unit of
  // 4096, 1000 blocks make 4096000 bytes.
  const ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users, while f_bfree below includes them,
  // so the caller's figure can be smaller than the total free.
  if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(vfs.f_bavail) * unit;
  if (total) total->QuadPart = static_cast<ULONGLONG>(vfs.f_blocks) * unit;
  if (totalFree) totalFree->QuadPart = static_cast<ULONGLONG>(vfs.f_bfree) * unit;
  return TRUE;
}
