// What one virtual-disk object holds: its settings and properties, the
// storage state, the FUSE session serving the mounting point, the open
// files, the queue of invalidations and the last error.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Platform/Cbfs/OpenFiles.h"
#include "Platform/Cbfs/PageStamps.h"
#include "Platform/Win32/Types.h"

struct fuse;
class CBFS;

namespace Platform::Cbfs {

// Whether this system can serve a FUSE disk; the reason when it cannot.
bool IsFuseUsable(std::string* reason);
// The device IsFuseUsable opens; empty restores "/dev/fuse". Tests name a
// missing one to see the program without FUSE.
void SetFuseDevice(std::string path);

class Storage {
 public:
  explicit Storage(CBFS* owner) : owner_(owner) {}
  ~Storage();

  // Settings by lower-cased name; read on the kit's threads while the
  // program changes them, so taken under settingsLock.
  std::mutex settingsLock;
  std::map<std::u16string, std::u16string> settings;
  std::map<INT, INT64> properties;
  INT storageType = 0;
  INT characteristics = 0;
  std::u16string fileSystemName = u"NTFS";
  bool created = false;
  bool mediaMounted = false;

  INT lastError = 0;
  std::u16string lastErrorText;

  OpenFiles openFiles;
  PageStamps pageStamps;

  // The handles the system holds; those it never released when the disk
  // goes are closed by the unmount.
  void AddHandle(OpenHandle* handle);
  void RemoveHandle(OpenHandle* handle);

  CBFS* Owner() const { return owner_; }
  bool SettingIsTrue(const std::u16string& name);

  // Serves the disk at folder (native form). 0 or an errno value.
  int Mount(const std::string& folder, std::string* reason);
  // Unmounts, cutting off the files still open, and waits for the workers.
  void Unmount();
  bool Mounted() const { return fuse_ != nullptr; }
  const std::u16string& MountingPoint() const { return mountingPoint_; }
  void SetMountingPoint(std::u16string point) { mountingPoint_ = std::move(point); }

  // Queues the invalidation of a path (native, from the disk's root), whose
  // kernel pages are not kept at its next open; the invalidation is
  // sent from a thread of its own, never from inside an event, where the
  // system may hold the locks the invalidation needs.
  void QueueInvalidation(std::string path);

 private:
  void RunNotifier();

  std::mutex handlesLock_;
  std::set<OpenHandle*> handles_;
  std::condition_variable handleGone_;

  CBFS* owner_;
  std::u16string mountingPoint_;
  std::string folder_;
  struct fuse* fuse_ = nullptr;
  std::thread loop_;
  std::thread notifier_;
  std::mutex notifyLock_;
  std::condition_variable notifyWake_;
  std::deque<std::string> notifications_;
  bool notifierStop_ = false;
};

}  // namespace Platform::Cbfs
