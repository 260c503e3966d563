#include "Platform/Cbfs/Storage.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/Cbfs/FuseOperations.h"
#include <fuse3/fuse_lowlevel.h>
#include "Platform/Text/CodePage.h"

extern char** environ;

namespace Platform::Cbfs {

namespace {

constexpr std::chrono::milliseconds kFolderReleaseWait{500};

// Takes the FUSE file system at folder off. Root cuts its connection first
// (a forced unmount), so that pending requests fail and files still held
// lose it; other users ask fusermount3, and the file system goes once the
// last file held on it is closed.
void DetachFolder(const std::string& folder) {
  if (geteuid() == 0) {
    if (umount2(folder.c_str(), MNT_FORCE) != 0) umount2(folder.c_str(), MNT_DETACH);
    return;
  }
  const char* argv[] = {"fusermount3", "-u", "-z", "-q", folder.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Whether folder is the root of a mount (its device differs from its parent's).
bool IsMountRoot(const std::string& folder) {
  struct stat self {}, parent {};
  if (stat(folder.c_str(), &self) != 0) return false;
  const std::string up = std::filesystem::path(folder).parent_path().string();
  if (stat(up.empty() ? "/" : up.c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

}  // namespace

namespace {
std::mutex g_deviceLock;
std::string g_device;
}  // namespace

void SetFuseDevice(std::string path) {
  std::lock_guard guard(g_deviceLock);
  g_device = std::move(path);
}

bool IsFuseUsable(std::string* reason) {
  std::string device;
  {
    std::lock_guard guard(g_deviceLock);
    device = g_device.empty() ? "/dev/fuse" : g_device;
  }
  int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (reason) *reason = device + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  close(fd);
  if (geteuid() != 0 && access("/usr/bin/fusermount3", X_OK) != 0 && access("/bin/fusermount3", X_OK) != 0) {
    if (reason) *reason = "fusermount3 is missing (package fuse3)";
    return false;
  }
  return true;
}

Storage::~Storage() { Unmount(); }

bool Storage::SettingIsTrue(const std::u16string& name) {
  std::u16string value;
  {
    std::lock_guard lock(settingsLock);
    auto it = settings.find(name);
    if (it == settings.end()) return false;
    value = it->second;
  }
  for (auto& c : value)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return value == u"true" || value == u"1" || value == u"yes";
}

int Storage::Mount(const std::string& folder, std::string* reason) {
  pageStamps.Clear();
  std::error_code ec;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 && errno == ENOTCONN) {
    // The folder of a disk whose server is gone: take it off first.
    DetachFolder(folder);
  }
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (reason) *reason = "cannot make " + folder + ": " + ec.message();
    return ec.value();
  }
  if (IsMountRoot(folder)) {
    if (reason) *reason = folder + " already serves a file system";
    return EEXIST;
  }
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, "kelmodrive");
  fuse_opt_add_arg(&args, "-o");
  fuse_opt_add_arg(&args, "fsname=kelmodrive,subtype=kelmodrive,default_permissions");
  struct fuse* f = fuse_new(&args, DiskOperations(), sizeof(fuse_operations), this);
  fuse_opt_free_args(&args);
  if (!f) {
    if (reason) *reason = "the FUSE session cannot be made";
    return EIO;
  }
  if (fuse_mount(f, folder.c_str()) != 0) {
    fuse_destroy(f);
    if (reason) *reason = "FUSE refuses to mount " + folder;
    return EACCES;
  }
  fuse_ = f;
  folder_ = folder;
  notifierStop_ = false;
  notifier_ = std::thread([this] { RunNotifier(); });
  loop_ = std::thread([f] {
    fuse_loop_config config{};
    config.clone_fd = 0;
    config.max_idle_threads = 10;
    fuse_loop_mt(f, &config);
  });
  return 0;
}

void Storage::Unmount() {
  if (!fuse_) return;
  {
    std::lock_guard guard(notifyLock_);
    notifierStop_ = true;
  }
  notifyWake_.notify_all();
  notifier_.join();
  {
    // A folder closed just before has its release still on the way (the
    // kernel sends it later): cut off with the connection, it would leave
    // libfuse's listing of that folder unfreed. Folders still held are
    // waited for briefly.
    std::unique_lock guard(handlesLock_);
    handleGone_.wait_for(guard, kFolderReleaseWait, [this] {
      return std::none_of(handles_.begin(), handles_.end(), [](const OpenHandle* h) { return h->directory; });
    });
  }
  // The workers end when the kernel ends the connection; a session told to
  // end before would drop the requests still coming.
  DetachFolder(folder_);
  loop_.join();
  std::set<OpenHandle*> abandoned;
  {
    std::lock_guard guard(handlesLock_);
    abandoned.swap(handles_);
  }
  CloseAbandonedHandles(this, std::move(abandoned));
  fuse_unmount(fuse_);
  fuse_destroy(fuse_);
  fuse_ = nullptr;
  folder_.clear();
}

void Storage::AddHandle(OpenHandle* handle) {
  std::lock_guard guard(handlesLock_);
  handles_.insert(handle);
}

void Storage::RemoveHandle(OpenHandle* handle) {
  {
    std::lock_guard guard(handlesLock_);
    handles_.erase(handle);
  }
  handleGone_.notify_all();
}

void Storage::QueueInvalidation(std::string path) {
  pageStamps.Forget(path);
  {
    std::lock_guard guard(notifyLock_);
    if (!fuse_ || notifierStop_) return;
    notifications_.push_back(std::move(path));
  }
  notifyWake_.notify_one();
}

void Storage::RunNotifier() {
  std::unique_lock guard(notifyLock_);
  for (;;) {
    notifyWake_.wait(guard, [this] { return notifierStop_ || !notifications_.empty(); });
    if (notifierStop_) {
      notifications_.clear();
      return;
    }
    std::string path = std::move(notifications_.front());
    notifications_.pop_front();
    guard.unlock();
    fuse_invalidate_path(fuse_, path.c_str());
    guard.lock();
  }
}

}  // namespace Platform::Cbfs
