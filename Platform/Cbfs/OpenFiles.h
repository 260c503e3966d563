// The files open on a disk. A file's context is shared by all its handles
// and lives from its first open to its last close; each handle has its own
// context. Records are keyed by the disk's path and follow renames.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Win32/Types.h"

namespace Platform::Cbfs {

struct OpenFile {
  std::u16string path;
  std::atomic<void*> fileContext{nullptr};
  // Handles holding the record, counting opens still running their event
  // (under the lock of OpenFiles).
  int handles = 0;
  // Held while an open, a close or a size change of the file runs its
  // events, so that they reach the program in the order the system issued
  // them.
  std::mutex lifecycle;
  // Handles whose open succeeded and that are not closed yet (under
  // lifecycle). An open that joins the record while its last close runs
  // finds it at 0 and starts the file's life anew.
  int opened = 0;
  INT64 size = 0;
  bool sizeKnown = false;
};

struct OpenHandle {
  std::shared_ptr<OpenFile> file;
  // The path it was opened by, for a close that comes without one.
  std::u16string path;
  void* handleContext = nullptr;
  bool directory = false;
  bool cleanedUp = false;
  INT cleanupResult = 0;
  bool written = false;
  bool listed = false;
  void* enumerationContext = nullptr;
};

class OpenFiles {
 public:
  // The record of path, made when missing, with one more handle counted.
  std::shared_ptr<OpenFile> Acquire(const std::u16string& path);
  // One handle less; the record goes with its last handle.
  void Release(const std::shared_ptr<OpenFile>& file);
  // The record of path, if the file is open.
  std::shared_ptr<OpenFile> Find(const std::u16string& path);
  // Re-keys the record of from and of every path below it.
  void Rename(const std::u16string& from, const std::u16string& to);
  std::size_t Count();

 private:
  std::mutex lock_;
  std::map<std::u16string, std::shared_ptr<OpenFile>> files_;
};

}  // namespace Platform::Cbfs
