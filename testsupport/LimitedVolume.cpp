// Serves a FUSE mount whose requests are carried out on a backing folder, with free space and
// write capacity set by the test. The constructor mounts it and starts a thread that runs
// fuse_loop; libfuse calls the handlers there, and they reach the backing path and the two
// counters through the State given to fuse_new. The counters are atomic because the test may
// change them while that thread serves requests. The destructor must end the loop before it
// destroys the FUSE handle.
#define FUSE_USE_VERSION 31
#include "testsupport/LimitedVolume.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

struct LimitedVolume::State {
  std::string backing;
  // Both counters belong to the LimitedVolume; pointing at them lets SetFreeBytes and
  // SetWriteBudget act on a mounted volume at once.
  std::atomic<std::uint64_t>* freeBytes;
  std::atomic<std::int64_t>* budget;
  struct fuse* fuse = nullptr;
};

namespace {

// Valid only within a handler, where libfuse has set the context of the current request.
LimitedVolume::State& Self() { return *static_cast<LimitedVolume::State*>(fuse_get_context()->private_data); }
// FUSE paths begin with '/', so plain joining is enough: "/tmp/b" and "/x" give "/tmp/b/x".
std::string Real(const char* path) { return Self().backing + path; }
// Handlers report errors as negative numbers, so -1 with ENOENT becomes -ENOENT. Other results
// pass unchanged, which keeps the byte counts of pread and pwrite.
int Errno(int result) { return result < 0 ? -errno : result; }

int GetAttr(const char* path, struct stat* st, fuse_file_info*) { return Errno(::lstat(Real(path).c_str(), st)); }

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* dir = ::opendir(Real(path).c_str());
  if (!dir) return -errno;
  while (dirent* e = ::readdir(dir)) {
    struct stat st{};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    // Offset 0 tells libfuse that the whole listing comes in one call, so the handler need not go
    // on from a position; a nonzero answer means the buffer takes no more.
    if (fill(buffer, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  ::closedir(dir);
  return 0;
}

int MkDir(const char* path, mode_t mode) { return Errno(::mkdir(Real(path).c_str(), mode)); }
int Unlink(const char* path) { return Errno(::unlink(Real(path).c_str())); }
int RmDir(const char* path) { return Errno(::rmdir(Real(path).c_str())); }
int Rename(const char* from, const char* to, unsigned int flags) {
  // renameat2 passes on flags such as RENAME_NOREPLACE, which plain rename cannot take.
  return Errno(::renameat2(AT_FDCWD, Real(from).c_str(), AT_FDCWD, Real(to).c_str(), flags));
}
int Link(const char* from, const char* to) { return Errno(::link(Real(from).c_str(), Real(to).c_str())); }
int Chmod(const char* path, mode_t mode, fuse_file_info*) { return Errno(::chmod(Real(path).c_str(), mode)); }
int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  // An open file is cut through its descriptor, which works even when its name is gone; without
  // one the path is used.
  return Errno(fi ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(Real(path).c_str(), size));
}
int Utimens(const char* path, const timespec times[2], fuse_file_info*) {
  return Errno(::utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}
int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = ::open(Real(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  // The backing descriptor travels in fh to Read, Write, Fsync and Release, which closes it.
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}
int Open(const char* path, fuse_file_info* fi) {
  const int fd = ::open(Real(path).c_str(), fi->flags);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}
int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Errno(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}
// fetch_sub returns the budget before the subtraction. From 10, a write of 8 passes and leaves 2;
// a write of 4 then sees 2 and fails, leaving -2. A refused write is subtracted too, so later ones
// fail until SetWriteBudget sets a new value.
int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  // Every byte written counts against the budget; past it the disk is full.
  if (Self().budget->fetch_sub(static_cast<std::int64_t>(size)) < static_cast<std::int64_t>(size)) return -ENOSPC;
  return Errno(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}
int Release(const char*, fuse_file_info* fi) { return Errno(::close(static_cast<int>(fi->fh))); }
int Fsync(const char*, int, fuse_file_info* fi) { return Errno(::fsync(static_cast<int>(fi->fh))); }
int StatFs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  // Fragments of one byte, so that any free size can be told exactly.
  st->f_bsize = 4096;
  st->f_frsize = 1;
  st->f_bavail = st->f_bfree = Self().freeBytes->load();
  // The total is the free size plus 2^40 bytes, so it stays above the free size and the volume
  // looks partly used.
  st->f_blocks = st->f_bavail + (std::uint64_t(1) << 40);
  st->f_files = 1000000;
  st->f_ffree = st->f_favail = 1000000;
  st->f_namemax = 255;
  return 0;
}

fuse_operations MakeOperations() {
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.mkdir = MkDir;
  ops.unlink = Unlink;
  ops.rmdir = RmDir;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = Chmod;
  ops.truncate = Truncate;
  ops.utimens = Utimens;
  ops.create = Create;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.release = Release;
  ops.fsync = Fsync;
  ops.statfs = StatFs;
  return ops;
}

// Takes the mount off its folder: directly as root, else through fusermount3.
void Detach(const std::string& folder) {
  if (::geteuid() == 0) {
    ::umount2(folder.c_str(), MNT_DETACH);
    return;
  }
  const char* argv[] = {"fusermount3", "-u", "-z", "-q", folder.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// On each failure m_why is set and m_state->fuse is left null, which tells the destructor that
// there is nothing to take down.
LimitedVolume::LimitedVolume(std::uint64_t freeBytes, std::uint64_t writeBudget)
    : m_freeBytes(freeBytes), m_budget(static_cast<std::int64_t>(writeBudget)), m_state(std::make_unique<State>()) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    m_why = "no usable /dev/fuse";
    return;
  }
  m_state->backing = m_backing.Path();
  m_state->freeBytes = &m_freeBytes;
  m_state->budget = &m_budget;
  // Static, so the table is built once and shared by all volumes.
  static const fuse_operations operations = MakeOperations();
  char name[] = "kd-limited-volume";
  char* argv[] = {name, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  m_state->fuse = fuse_new(&args, &operations, sizeof operations, m_state.get());
  fuse_opt_free_args(&args);
  if (!m_state->fuse) {
    m_why = "fuse_new failed";
    return;
  }
  if (fuse_mount(m_state->fuse, m_mount.Path().c_str()) != 0) {
    m_why = "fuse_mount failed";
    fuse_destroy(m_state->fuse);
    m_state->fuse = nullptr;
    return;
  }
  m_mounted = true;
  // fuse_loop handles one request at a time, so the handlers do not run beside each other within a
  // volume.
  m_loop = std::thread([fuse = m_state->fuse] { fuse_loop(fuse); });
}

LimitedVolume::~LimitedVolume() {
  if (!m_state->fuse) return;
  // The folder is taken off first: the kernel then ends the connection, the
  // loop's read returns and it leaves. Only then is the device closed, which
  // the loop could otherwise still be reading.
  fuse_exit(m_state->fuse);
  Detach(m_mount.Path());
  if (m_loop.joinable()) m_loop.join();
  fuse_unmount(m_state->fuse);
  fuse_destroy(m_state->fuse);
}

}  // namespace testsupport
