/*
 * Translates FUSE requests on the mounted disk into events of the CBFS object, and the events'
 * results back into errno values. Open, create and opendir allocate an OpenHandle, joined to the
 * OpenFile record shared by the opens of that path; its address travels in fi->fh until the
 * release frees it. Calls that come without a handle open one for their own duration. The record
 * carries the file's size, open count and context, and its lifecycle lock orders opens, size
 * changes, cleanups and closes. A cleanup comes before the close, and a deletion between the two.
 */
#include "Platform/Cbfs/FuseOperations.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "Platform/Cbfs/CBFS.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileTime.h"

namespace Platform::Cbfs {

namespace {

// Windows file attribute bits, as the events use them; FillStat and Chmod convert between them and
// Unix modes.
constexpr INT kAttributeReadOnly = 0x1;
constexpr INT kAttributeDirectory = 0x10;
constexpr INT kAttributeNormal = 0x80;
// NT access masks of the opens the system's calls stand for.
constexpr INT kAccessRead = 0x120089;
constexpr INT kAccessWrite = 0x120116;
constexpr INT kAccessListDirectory = 0x100001;
constexpr INT kAccessDelete = 0x110000;
constexpr INT kAccessWriteAttributes = 0x100100;
constexpr INT kShareAll = 7;
// Results of a write or an upload refused for its size or the user's quota.
constexpr INT kErrorFileTooLarge = 223;
constexpr INT kErrorQuotaExceeded = 1295;
// Characters in each name buffer offered to an event; ReadDir leaves out entries that report a
// longer name.
constexpr INT kNameCapacity = 1024;

// Process whose request this thread is serving, 0 between requests. It is per thread because
// requests run side by side.
thread_local pid_t t_requester = 0;

// Marks the calling thread as serving the current request's process.
struct RequestScope {
  // The FUSE context is valid only during a request, so a scope belongs inside a FUSE callback and
  // nowhere else.
  RequestScope() { t_requester = fuse_get_context()->pid; }
  ~RequestScope() { t_requester = 0; }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
};

// Set while the unmount closes abandoned handles outside any request.
thread_local Storage* t_storage = nullptr;

// The thread's own storage goes first, because the FUSE context cannot be relied on when handles
// are closed after the requests have ended.
Storage* Self() { return t_storage ? t_storage : static_cast<Storage*>(fuse_get_context()->private_data); }
CBFS* Disk() { return Self()->Owner(); }

// Turns FUSE's UTF-8 path into the events' form: "/docs/a.txt" becomes "\docs\a.txt". A null or
// empty path becomes the root.
std::u16string DiskPath(const char* path) {
  std::u16string out = Utf8ToUtf16(path ? path : "/");
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out.empty() ? u"\\" : out;
}

// Gives a positive errno, which callers negate for FUSE; success stays 0 either way. A code
// without a case of its own becomes EIO.
int ToErrno(INT code) {
  switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case 12: return ENOTDIR;  // invalid access: a listed path that is no folder
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY: return EBUSY;
    case ERROR_NOT_SUPPORTED: return ENOTSUP;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INSUFFICIENT_BUFFER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return EINVAL;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return ENOSPC;
    case kErrorFileTooLarge: return EFBIG;
    case kErrorQuotaExceeded: return EDQUOT;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    default: return EIO;
  }
}

timespec ToTimespec(INT64 fileTime) {
  timespec ts{};
  // 0 stands for "no time given" and is shown as the Unix epoch, not as the year 1601 that a
  // FILETIME of 0 denotes.
  if (fileTime <= 0) return ts;
  std::uint32_t ns = 0;
  ts.tv_sec = UnixFromFileTime(FileTimeFromUInt64(static_cast<ULONGLONG>(fileTime)), &ns);
  ts.tv_nsec = ns;
  return ts;
}

// UTIME_OMIT becomes 0, which the attribute event reads as "unchanged"; UTIME_NOW has no time of
// its own and takes the clock's.
INT64 FromTimespec(const timespec& ts) {
  if (ts.tv_nsec == UTIME_OMIT) return 0;
  timespec value = ts;
  if (ts.tv_nsec == UTIME_NOW) clock_gettime(CLOCK_REALTIME, &value);
  return static_cast<INT64>(FileTimeToUInt64(FileTimeFromUnix(value.tv_sec, static_cast<std::uint32_t>(value.tv_nsec))));
}

void FillStat(struct stat* st, INT attributes, INT64 size, INT64 allocation, INT64 creation, INT64 access, INT64 write) {
  memset(st, 0, sizeof(*st));
  const bool folder = attributes & kAttributeDirectory;
  mode_t mode = folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  // Read-only clears the three write bits: a file's 0644 becomes 0444, a folder's 0755 becomes
  // 0555.
  if (attributes & kAttributeReadOnly) mode &= ~static_cast<mode_t>(0222);
  st->st_mode = mode;
  st->st_nlink = folder ? 2 : 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_size = folder ? 0 : size;
  st->st_blksize = 4096;
  // Counted in 512-byte units, rounded up, from the larger of the two sizes: 1000 bytes with no
  // allocation given make (1000 + 511) / 512 = 2 blocks.
  st->st_blocks = (std::max(allocation, size) + 511) / 512;
  st->st_atim = ToTimespec(access);
  st->st_mtim = ToTimespec(write);
  // The change time follows the last write, or the creation when no write time is known.
  st->st_ctim = ToTimespec(write ? write : creation);
}

void FillRootStat(struct stat* st) { FillStat(st, kAttributeDirectory, 0, 0, 0, 0, 0); }

// Null means the request named only a path; WithHandle then opens a handle of its own.
OpenHandle* HandleOf(fuse_file_info* fi) { return fi ? reinterpret_cast<OpenHandle*>(fi->fh) : nullptr; }

// An event's handle and the contexts the program gave the handle and its file.
template <class Params>
void FromHandle(Params& e, OpenHandle& h) {
  e.HandleInfo = &h;
  // Needs a handle that OpenItem has joined to a record; h.file is null before that and after
  // CloseItem.
  e.FileContext = h.file->fileContext;
  e.HandleContext = h.handleContext;
}

// O_RDWR combines both masks: 0x120089 | 0x120116 = 0x12019F.
INT AccessOf(int flags) {
  switch (flags & O_ACCMODE) {
    case O_WRONLY: return kAccessWrite;
    case O_RDWR: return kAccessRead | kAccessWrite;
    default: return kAccessRead;
  }
}

// Fires OpenFile (or CreateFile) for a new handle of path; the handle joins
// the file's record and its context.
INT OpenItem(OpenHandle& h, const std::u16string& path, INT access, INT attributes, bool create) {
  Storage* self = Self();
  // Each acquired record is released once: below when the event refuses the open, otherwise in
  // CloseItem.
  std::shared_ptr<OpenFile> file = self->openFiles.Acquire(path);
  h.path = path;
  h.directory = attributes & kAttributeDirectory;
  INT result = 0;
  {
    // Held across the event, so that of two simultaneous opens the second is given the file
    // context the first one stored.
    std::lock_guard guard(file->lifecycle);
    CBFSCreateFileEventParams e;
    e.FileName = path.c_str();
    e.DesiredAccess = access;
    e.NTDesiredAccess = access;
    e.Attributes = attributes;
    e.ShareMode = kShareAll;
    // NT dispositions: 2 creates and fails when the name exists, 1 opens and fails when it does
    // not.
    e.NTCreateDisposition = create ? 2 : 1;
    e.FileInfo = file.get();
    e.HandleInfo = &h;
    e.FileContext = file->fileContext;
    if (create)
      self->Owner()->FireCreateFile(&e);
    else
      self->Owner()->FireOpenFile(&e);
    result = e.ResultCode;
    if (result == 0) {
      ++file->opened;
      file->fileContext = e.FileContext;
      h.handleContext = e.HandleContext;
      if (create) {
        // A file just created is empty, so the first write need not ask for its size.
        file->size = 0;
        file->sizeKnown = true;
      }
    }
  }
  // The record is let go only once its lock is released.
  if (result != 0) {
    self->openFiles.Release(file);
    return result;
  }
  h.file = std::move(file);
  return 0;
}

// Fires CleanupFile once per handle; its result. A handle that wrote first
// sets the file's last write time, as the system does when a written file
// is closed.
INT CleanupItem(OpenHandle& h, const std::u16string& path) {
  // The caller holds the file's lifecycle lock. A later call, such as the close after a flush,
  // gets the first result and fires nothing.
  if (h.cleanedUp) return h.cleanupResult;
  h.cleanedUp = true;
  if (h.written) {
    CBFSSetFileAttributesEventParams times;
    times.FileName = path.c_str();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The other times and the attributes stay 0, so the event changes nothing but the write time.
    // Its result is not looked at; the cleanup follows in any case.
    times.LastWriteTime = FromTimespec(now);
    FromHandle(times, h);
    Disk()->FireSetFileAttributes(&times);
  }
  CBFSCleanupFileEventParams e;
  e.FileName = path.c_str();
  FromHandle(e, h);
  Disk()->FireCleanupFile(&e);
  h.file->fileContext = e.FileContext;
  h.cleanupResult = e.ResultCode;
  return e.ResultCode;
}

// Fires CleanupFile (unless done at the flush) and CloseFile for a handle.
void CloseItem(OpenHandle& h, const std::u16string& path, bool pendingDeletion) {
  Storage* self = Self();
  {
    // The lock is taken here, so Open and RemoveItem end their own guarded blocks before they call
    // this.
    std::lock_guard guard(h.file->lifecycle);
    CleanupItem(h, path);
    CBFSCloseFileEventParams e;
    e.FileName = path.c_str();
    e.PendingDeletion = pendingDeletion;
    FromHandle(e, h);
    self->Owner()->FireCloseFile(&e);
    // The context goes with the last close, even when another open is
    // already waiting to join the record.
    if (--h.file->opened == 0) {
      h.file->fileContext = nullptr;
      // With no handle left the size may change unseen, so the next open's first write asks for it
      // again.
      h.file->sizeKnown = false;
    } else {
      h.file->fileContext = e.FileContext;
    }
  }
  self->openFiles.Release(h.file);
  h.file.reset();
}

// The size the system last agreed with the program for an open file.
INT KnownSize(OpenFile& file, const std::u16string& path) {
  // Called with the lifecycle lock held. Answers a Windows code, not an errno, and asks the event
  // only while the record has no size.
  if (file.sizeKnown) return 0;
  CBFSGetFileInfoEventParams e;
  WCHAR real[kNameCapacity];
  e.FileName = path.c_str();
  e.RealFileName = real;
  e.RealFileNameLength = kNameCapacity;
  Disk()->FireGetFileInfo(&e);
  if (e.ResultCode != 0) return e.ResultCode;
  file.size = e.FileExists ? e.Size : 0;
  file.sizeKnown = true;
  return 0;
}

// Runs fn with the handle of fi, or with a handle opened for the call.
template <typename Fn>
int WithHandle(const char* path, fuse_file_info* fi, INT access, Fn fn) {
  // An open handle is used under its own path; the path argument counts only when there is none.
  if (OpenHandle* h = HandleOf(fi)) return fn(*h, h->path);
  const std::u16string name = DiskPath(path);
  OpenHandle h;
  // The temporary handle lives on the stack and is closed before returning, so fn must not keep a
  // pointer to it.
  if (INT code = OpenItem(h, name, access, 0, false)) return -ToErrno(code);
  const int result = fn(h, name);
  CloseItem(h, name, false);
  return result;
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
  // Removing an open file removes it at once, not by hiding it under a
  // temporary name.
  cfg->hard_remove = 1;
  // FillStat gives no inode numbers, so the FUSE library assigns them.
  cfg->use_ino = 0;
  // The kernel may answer names and attributes from its cache for one second. Missing names are
  // not cached, so a file that appears is found at the next lookup.
  cfg->entry_timeout = 1.0;
  cfg->attr_timeout = 1.0;
  cfg->negative_timeout = 0;
  // FUSE stores the returned value as the new private_data; anything but the present pointer would
  // take the Storage away from Self.
  return fuse_get_context()->private_data;
}

// The event keeps pointers to name and real, so both must outlive e; the array reference holds the
// buffer to the announced capacity.
void AskFileInfo(CBFSGetFileInfoEventParams& e, const std::u16string& name, WCHAR (&real)[kNameCapacity]) {
  e.FileName = name.c_str();
  e.RealFileName = real;
  e.RealFileNameLength = kNameCapacity;
  Disk()->FireGetFileInfo(&e);
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  RequestScope scope;
  // The root always exists and is answered without an event.
  if (strcmp(path, "/") == 0) {
    FillRootStat(st);
    return 0;
  }
  const std::u16string name = DiskPath(path);
  CBFSGetFileInfoEventParams e;
  WCHAR real[kNameCapacity];
  AskFileInfo(e, name, real);
  if (e.ResultCode != 0) return -ToErrno(e.ResultCode);
  if (!e.FileExists) return -ENOENT;
  FillStat(st, e.Attributes, e.Size, e.AllocationSize, e.CreationTime, e.LastAccessTime, e.LastWriteTime);
  return 0;
}

int SetSize(OpenHandle& h, const std::u16string& name, INT64 size);

// The handle is freed on each failing path; on success fi->fh carries it to Release.
int Open(const char* path, fuse_file_info* fi) {
  RequestScope scope;
  auto* h = new OpenHandle;
  if (INT code = OpenItem(*h, DiskPath(path), AccessOf(fi->flags), 0, false)) {
    delete h;
    return -ToErrno(code);
  }
  // The system leaves an open's truncation to the file system.
  if (fi->flags & O_TRUNC) {
    int error = 0;
    {
      std::lock_guard guard(h->file->lifecycle);
      error = SetSize(*h, h->path, 0);
    }
    if (error) {
      // The open has already succeeded here, so the program must see a cleanup and a close before
      // the handle goes.
      CloseItem(*h, h->path, false);
      delete h;
      return error;
    }
  }
  // The kernel's pages of the file stay while its size and write time are
  // those of its last open.
  CBFSGetFileInfoEventParams info;
  WCHAR real[kNameCapacity];
  // Asked after the truncation, so that the stamp holds the size the file has now. When the
  // question fails, keep_cache is left alone.
  AskFileInfo(info, h->path, real);
  if (info.ResultCode == 0 && info.FileExists)
    fi->keep_cache = Self()->pageStamps.Keep(path, {info.Size, info.LastWriteTime});
  // Registered so that an unmount can close the handle if its release never comes.
  Self()->AddHandle(h);
  fi->fh = reinterpret_cast<uint64_t>(h);
  return 0;
}

int Create(const char* path, mode_t, fuse_file_info* fi) {
  RequestScope scope;
  auto* h = new OpenHandle;
  // The Unix mode is not passed on; new files start with the normal attribute.
  if (INT code = OpenItem(*h, DiskPath(path), AccessOf(fi->flags), kAttributeNormal, true)) {
    delete h;
    return -ToErrno(code);
  }
  Self()->AddHandle(h);
  fi->fh = reinterpret_cast<uint64_t>(h);
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  RequestScope scope;
  OpenHandle* h = HandleOf(fi);
  // FUSE may pass a null path for an open file whose name is gone; the handle remembers the path
  // it was opened with.
  const std::u16string name = path ? DiskPath(path) : h->path;
  CBFSReadFileEventParams e;
  e.FileName = name.c_str();
  e.Position = offset;
  e.Buffer = buffer;
  e.BytesToRead = static_cast<INT64>(size);
  FromHandle(e, *h);
  Disk()->FireReadFile(&e);
  if (e.ResultCode != 0) return -ToErrno(e.ResultCode);
  // Never reports more than the caller's buffer holds, whatever the handler claims.
  return static_cast<int>(std::min<INT64>(e.BytesRead, static_cast<INT64>(size)));
}

// The caller holds the lifecycle lock. Answers 0 or a negative errno, ready for FUSE, unlike
// KnownSize. The record's size changes only once the event has accepted it.
int SetSize(OpenHandle& h, const std::u16string& name, INT64 size) {
  CBFSSetFileSizeEventParams e;
  e.FileName = name.c_str();
  e.Size = size;
  FromHandle(e, h);
  Disk()->FireSetFileSize(&e);
  if (e.ResultCode != 0) return -ToErrno(e.ResultCode);
  h.file->size = size;
  h.file->sizeKnown = true;
  // Makes CleanupItem set the last write time, for a truncation as for a write.
  h.written = true;
  return 0;
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  RequestScope scope;
  OpenHandle* h = HandleOf(fi);
  const std::u16string name = path ? DiskPath(path) : h->path;
  // With a file of 100 bytes, 50 bytes at offset 80 end at 130, so the size is set to 130 first;
  // 20 bytes at offset 10 end at 30 and leave it alone.
  const INT64 end = offset + static_cast<INT64>(size);
  {
    // A write past the end first moves the end, as the program expects.
    // The system serialises the writes of one file, so the lock is not
    // contended.
    std::lock_guard guard(h->file->lifecycle);
    if (INT code = KnownSize(*h->file, name)) return -ToErrno(code);
    if (end > h->file->size)
      if (int err = SetSize(*h, name, end)) return err;
  }
  CBFSWriteFileEventParams e;
  e.FileName = name.c_str();
  e.Position = offset;
  e.Buffer = buffer;
  e.BytesToWrite = static_cast<INT64>(size);
  FromHandle(e, *h);
  Disk()->FireWriteFile(&e);
  if (e.ResultCode != 0) return -ToErrno(e.ResultCode);
  h->written = true;
  // A write that took nothing would have the writer try again for ever.
  if (e.BytesWritten <= 0 && size > 0) return -EIO;
  return static_cast<int>(std::min<INT64>(e.BytesWritten, static_cast<INT64>(size)));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  RequestScope scope;
  return WithHandle(path, fi, kAccessWrite, [size](OpenHandle& h, const std::u16string& name) {
    // Locked inside the callback, so the lock is free again when WithHandle closes a temporary
    // handle.
    std::lock_guard guard(h.file->lifecycle);
    return SetSize(h, name, size);
  });
}

// A 0 leaves its field unchanged: Chmod passes only attributes, Utimens only times.
int SetAttributes(const char* path, fuse_file_info* fi, INT attributes, INT64 access, INT64 write) {
  return WithHandle(path, fi, kAccessWriteAttributes, [&](OpenHandle& h, const std::u16string& name) {
    CBFSSetFileAttributesEventParams e;
    e.FileName = name.c_str();
    e.Attributes = attributes;
    e.LastAccessTime = access;
    e.LastWriteTime = write;
    FromHandle(e, h);
    Disk()->FireSetFileAttributes(&e);
    return -ToErrno(e.ResultCode);
  });
}

int Utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
  RequestScope scope;
  // Without given times both become the present, as utimensat does.
  timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  const timespec* times = tv ? tv : now;
  return SetAttributes(path, fi, 0, FromTimespec(times[0]), FromTimespec(times[1]));
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  RequestScope scope;
  // A folder stays a folder: its attributes keep the directory bit.
  INT attributes = (mode & S_IWUSR) ? kAttributeNormal : kAttributeReadOnly;
  // Only the owner's write bit counts: 0555 on a folder gives 0x11, 0755 gives 0x10.
  if (S_ISDIR(mode)) attributes = kAttributeDirectory | ((mode & S_IWUSR) ? 0 : kAttributeReadOnly);
  return SetAttributes(path, fi, attributes, 0, 0);
}

// Owners are the disk's user's; a change of owner is accepted and kept nowhere.
int Chown(const char*, uid_t, gid_t, fuse_file_info*) { return 0; }

int Flush(const char* path, fuse_file_info* fi) {
  RequestScope scope;
  OpenHandle* h = HandleOf(fi);
  // Without this setting the cleanup waits for Release, whose result FUSE does not pass to the
  // application.
  if (!Self()->SettingIsTrue(u"synchronouscleanupfile")) return 0;
  std::lock_guard guard(h->file->lifecycle);
  // The application's close reports what the cleanup found (an upload the
  // server refused).
  const INT result = CleanupItem(*h, path ? DiskPath(path) : h->path);
  // A refused upload leaves the server's file, not the written pages.
  if (result != 0 && path) Self()->pageStamps.Forget(path);
  else if (result != 0) Self()->pageStamps.Clear();
  return -ToErrno(result);
}

int Fsync(const char*, int, fuse_file_info*) { return 0; }

int Release(const char* path, fuse_file_info* fi) {
  RequestScope scope;
  OpenHandle* h = HandleOf(fi);
  // Taken off the list before it is closed, so that an unmount does not close the same handle
  // again.
  Self()->RemoveHandle(h);
  CloseItem(*h, path ? DiskPath(path) : h->path, false);
  delete h;
  return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
  RequestScope scope;
  auto* h = new OpenHandle;
  // The directory attribute also marks the handle as a folder, which decides how
  // CloseAbandonedHandles closes it.
  if (INT code = OpenItem(*h, DiskPath(path), kAccessListDirectory, kAttributeDirectory, false)) {
    delete h;
    return -ToErrno(code);
  }
  Self()->AddHandle(h);
  fi->fh = reinterpret_cast<uint64_t>(h);
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  RequestScope scope;
  OpenHandle* h = HandleOf(fi);
  const std::u16string name = path ? DiskPath(path) : h->path;
  // Offset 0 tells FUSE to collect the whole listing in one call, which is why the offset argument
  // is not used.
  filler(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  filler(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  // The first listing starts fresh; a later one through the same handle, as after rewinddir, asks
  // the program to start over.
  bool restart = h->listed;
  h->listed = true;
  for (;;) {
    WCHAR entry[kNameCapacity];
    CBFSEnumerateDirectoryEventParams e;
    e.DirectoryName = name.c_str();
    e.Mask = u"*";
    e.Restart = restart;
    e.FileName = entry;
    e.FileNameLength = kNameCapacity;
    e.HandleInfo = h;
    e.DirectoryContext = h->file->fileContext;
    e.HandleContext = h->handleContext;
    e.EnumerationContext = h->enumerationContext;
    Disk()->FireEnumerateDirectory(&e);
    // Stored at once, even when the call failed, so that CloseDirectory can hand it back to be
    // freed.
    h->enumerationContext = e.EnumerationContext;
    restart = false;
    if (e.ResultCode == ERROR_NO_MORE_FILES) break;
    if (e.ResultCode != 0) return -ToErrno(e.ResultCode);
    if (!e.FileFound) break;
    if (e.FileNameLength <= 0 || e.FileNameLength > kNameCapacity) continue;
    const std::u16string_view found(entry, static_cast<size_t>(e.FileNameLength));
    // A name the system cannot hold in one path component is left out.
    if (found.find(u'/') != std::u16string_view::npos || found == u"." || found == u"..") continue;
    struct stat st;
    FillStat(&st, e.Attributes, e.Size, e.AllocationSize, e.CreationTime, e.LastAccessTime, e.LastWriteTime);
    if (filler(buffer, Utf16ToUtf8(found).c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

void CloseDirectory(OpenHandle* h, const std::u16string& name) {
  // Comes before CloseItem, which may drop the file context this event still receives. The handle
  // is deleted at the end, so callers must not touch it afterwards.
  if (h->listed) {
    CBFSCloseDirectoryEnumerationEventParams e;
    e.DirectoryName = name.c_str();
    e.DirectoryContext = h->file->fileContext;
    e.EnumerationContext = h->enumerationContext;
    Disk()->FireCloseDirectoryEnumeration(&e);
    h->enumerationContext = nullptr;
  }
  CloseItem(*h, name, false);
  delete h;
}

int ReleaseDir(const char* path, fuse_file_info* fi) {
  RequestScope scope;
  OpenHandle* h = HandleOf(fi);
  Self()->RemoveHandle(h);
  CloseDirectory(h, path ? DiskPath(path) : h->path);
  return 0;
}

int MakeDir(const char* path, mode_t) {
  RequestScope scope;
  const std::u16string name = DiskPath(path);
  OpenHandle h;
  // The creating open makes the folder; its handle is closed at once because mkdir leaves nothing
  // open.
  if (INT code = OpenItem(h, name, kAccessListDirectory, kAttributeDirectory, true)) return -ToErrno(code);
  CloseItem(h, name, false);
  return 0;
}

// A removal: an open for deletion, the question whether the item may go,
// the cleanup, the deletion and the close.
int RemoveItem(const char* path, bool folder) {
  RequestScope scope;
  const std::u16string name = DiskPath(path);
  // Asked before the open, so a refusal here leaves no handle to close.
  if (folder) {
    CBFSIsDirectoryEmptyEventParams e;
    e.DirectoryName = name.c_str();
    Disk()->FireIsDirectoryEmpty(&e);
    if (e.ResultCode != 0) return -ToErrno(e.ResultCode);
    if (!e.IsEmpty) return -ENOTEMPTY;
  }
  OpenHandle h;
  if (INT code = OpenItem(h, name, kAccessDelete, folder ? kAttributeDirectory : 0, false)) return -ToErrno(code);
  CBFSCanFileBeDeletedEventParams can;
  can.FileName = name.c_str();
  can.HandleInfo = &h;
  can.FileContext = h.file->fileContext;
  can.HandleContext = h.handleContext;
  Disk()->FireCanFileBeDeleted(&can);
  // An error code from the handler goes to the caller as such; a plain "no" becomes EACCES.
  if (can.ResultCode != 0 || !can.CanBeDeleted) {
    CloseItem(h, name, false);
    return can.ResultCode != 0 ? -ToErrno(can.ResultCode) : -EACCES;
  }
  INT result = 0;
  {
    std::lock_guard guard(h.file->lifecycle);
    // Done before the deletion; CloseItem then finds the handle cleaned up and fires only
    // CloseFile.
    CleanupItem(h, name);
    CBFSDeleteFileEventParams e;
    e.FileName = name.c_str();
    e.FileContext = h.file->fileContext;
    Disk()->FireDeleteFile(&e);
    h.file->fileContext = e.FileContext;
    result = e.ResultCode;
  }
  CloseItem(h, name, result == 0);
  if (result == 0) Self()->pageStamps.Forget(path);
  return -ToErrno(result);
}

int Unlink(const char* path) { return RemoveItem(path, false); }
int RemoveDir(const char* path) { return RemoveItem(path, true); }

int Rename(const char* from, const char* to, unsigned int flags) {
  RequestScope scope;
  // One rename event cannot express the swap of two items.
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  const std::u16string source = DiskPath(from);
  const std::u16string target = DiskPath(to);
  // The caller asked not to replace, so the target is looked up before anything is opened.
  if (flags & RENAME_NOREPLACE) {
    CBFSGetFileInfoEventParams info;
    WCHAR real[kNameCapacity];
    AskFileInfo(info, target, real);
    if (info.ResultCode == 0 && info.FileExists) return -EEXIST;
  }
  OpenHandle h;
  if (INT code = OpenItem(h, source, kAccessDelete, 0, false)) return -ToErrno(code);
  CBFSRenameOrMoveFileEventParams e;
  e.FileName = source.c_str();
  e.NewFileName = target.c_str();
  FromHandle(e, h);
  Disk()->FireRenameOrMoveFile(&e);
  h.file->fileContext = e.FileContext;
  if (e.ResultCode == 0) {
    // Other open handles share the record, so it has to follow the item to its new name.
    Self()->openFiles.Rename(source, target);
    // Neither path holds the content its stamp was taken from, so the next open of either must not
    // keep old pages.
    Self()->pageStamps.Forget(from);
    Self()->pageStamps.Forget(to);
  }
  // After a successful move the program knows the item only by its new name, so the close uses
  // that one.
  CloseItem(h, e.ResultCode == 0 ? target : source, false);
  return -ToErrno(e.ResultCode);
}

int StatFs(const char*, struct statvfs* st) {
  RequestScope scope;
  CBFSGetVolumeSizeEventParams e;
  Disk()->FireGetVolumeSize(&e);
  if (e.ResultCode != 0) return -ToErrno(e.ResultCode);
  const unsigned long sectorSize = static_cast<unsigned long>(CbfsSectorSize(Disk()->Config(u"SectorSize")));
  memset(st, 0, sizeof(*st));
  st->f_bsize = sectorSize;
  st->f_frsize = sectorSize;
  // Blocks are sectors here, so the event's counts pass unscaled; a negative count becomes 0.
  st->f_blocks = static_cast<fsblkcnt_t>(std::max<INT64>(e.TotalSectors, 0));
  st->f_bfree = static_cast<fsblkcnt_t>(std::max<INT64>(e.AvailableSectors, 0));
  st->f_bavail = st->f_bfree;
  st->f_namemax = 255;
  return 0;
}

fuse_operations MakeOperations() {
  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.truncate = Truncate;
  ops.utimens = Utimens;
  ops.chmod = Chmod;
  ops.chown = Chown;
  ops.flush = Flush;
  ops.fsync = Fsync;
  ops.release = Release;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.rename = Rename;
  ops.statfs = StatFs;
  return ops;
}

}  // namespace

const fuse_operations* DiskOperations() {
  // Built once on first use and kept for the life of the process, so the pointer stays valid for
  // every mount.
  static const fuse_operations ops = MakeOperations();
  return &ops;
}

pid_t CurrentRequester() { return t_requester; }

// Takes over the handles: each is closed with the path it was opened under, then freed, so no
// request may still be using them.
void CloseAbandonedHandles(Storage* storage, std::set<OpenHandle*> handles) {
  // Lets Self and Disk work on this thread without a FUSE request; cleared at the end so that
  // later calls use the request's context again.
  t_storage = storage;
  for (OpenHandle* h : handles) {
    if (h->directory) {
      CloseDirectory(h, h->path);
    } else {
      CloseItem(*h, h->path, false);
      delete h;
    }
  }
  t_storage = nullptr;
}

}  // namespace Platform::Cbfs
