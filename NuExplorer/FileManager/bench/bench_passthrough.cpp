// A bare FUSE passthrough of a local folder, the floor bench_mount_io
// measures the mounted drive against: every call goes straight to the
// folder's file, nothing is cached by the program. The kernel keeps a
// file's pages across opens, since the folder changes only through it.
//   bench_passthrough <folder> <mount point>
// Runs in the foreground and prints "ready" once the kernel has mounted it;
// it ends when the mount point is unmounted.
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string g_folder;

std::string Real(const char* path) { return g_folder + path; }

void* Init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->kernel_cache = 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  const int r = fi ? fstat(static_cast<int>(fi->fh), st) : lstat(Real(path).c_str(), st);
  return r == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* dir = opendir(Real(path).c_str());
  if (!dir) return -errno;
  while (dirent* entry = readdir(dir)) fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  const int fd = open(Real(path).c_str(), fi->flags);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = open(Real(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  const int r = fi ? ftruncate(static_cast<int>(fi->fh), size) : truncate(Real(path).c_str(), size);
  return r == 0 ? 0 : -errno;
}

int Fsync(const char*, int dataOnly, fuse_file_info* fi) {
  const int r = dataOnly ? fdatasync(static_cast<int>(fi->fh)) : fsync(static_cast<int>(fi->fh));
  return r == 0 ? 0 : -errno;
}

int Release(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int Unlink(const char* path) { return unlink(Real(path).c_str()) == 0 ? 0 : -errno; }

int Utimens(const char* path, const timespec times[2], fuse_file_info*) {
  return utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_passthrough <folder> <mount point>\n");
    return 2;
  }
  g_folder = argv[1];
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.truncate = Truncate;
  operations.fsync = Fsync;
  operations.release = Release;
  operations.unlink = Unlink;
  operations.utimens = Utimens;
  char* fuseArgs[] = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-o"),
                      const_cast<char*>("default_permissions"), argv[2]};
  return fuse_main(5, fuseArgs, &operations, nullptr);
}
