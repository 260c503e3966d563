// A disk over an in-memory tree that records the events it answers, for the
// tests of the FUSE layer. Items are keyed by the disk's path ("\a\b.txt").
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Cbfs/CBFS.h"
#include "Platform/Text/CodePage.h"

// One file or folder of the tree, with switches that let a test choose how events on it end. The
// folder flag comes first, so MemoryItem{true} makes a folder.
struct MemoryItem {
  bool folder = false;
  std::string data;
  INT64 writeTime = 133000000000000000;  // 2022
  // Extra bits that FireGetFileInfo adds to the folder bit, which is derived from the folder flag
  // and not stored here.
  INT attributes = 0;
  // Answered by every event on this item instead of its work.
  INT failWith = 0;
  bool undeletable = false;
  // Answered by the cleanup of a handle (an upload refused at the close).
  INT cleanupResult = 0;
};

// One logged event. Handlers fill it by position, so the order of the fields matters, and fields
// an event has no use for keep their defaults.
struct Recorded {
  std::string event;
  std::u16string path;
  void* fileContext = nullptr;
  // The new size for SetFileSize, the position for reads and writes, the write time for
  // SetFileAttributes.
  INT64 value = 0;
  INT attributes = 0;
  INT access = 0;
  // PendingDeletion for CloseFile, Restart for EnumerateDirectory.
  bool flag = false;
};

// The handlers and the test's own calls share the tree, the log and the originator under one lock.
// Most handlers log the event before they look the item up, so failed events show in the log too.
class MemoryDisk : public CBFS {
 public:
  MemoryDisk() { items_[u"\\"] = MemoryItem{true}; }
  // Unmounts while this object is still whole: events fired from here reach these overrides and
  // live members, which the base destructor could no longer offer.
  ~MemoryDisk() override { UnmountMedia(TRUE); }

  // Replaces an item already at path and logs nothing; parent folders are not added.
  void Put(const std::u16string& path, MemoryItem item) {
    std::lock_guard guard(lock_);
    items_[path] = std::move(item);
  }
  bool Has(const std::u16string& path) {
    std::lock_guard guard(lock_);
    return items_.count(path) != 0;
  }
  std::string Data(const std::u16string& path) {
    std::lock_guard guard(lock_);
    return items_[path].data;
  }
  // Returns a copy, so a test can walk the log while handlers go on appending to it.
  std::vector<Recorded> Events() {
    std::lock_guard guard(lock_);
    return events_;
  }
  // The events named name, on path, in order.
  std::vector<Recorded> EventsOf(const std::string& name, const std::u16string& path) {
    std::vector<Recorded> out;
    for (auto& e : Events())
      if (e.event == name && e.path == path) out.push_back(e);
    return out;
  }
  // The names of the recorded events on path, in order.
  std::vector<std::string> Sequence(const std::u16string& path) {
    // GetFileInfo is left out, so that lookups do not disturb the order a test expects.
    std::vector<std::string> out;
    for (auto& e : Events())
      if (e.path == path && e.event != "GetFileInfo") out.push_back(e.event);
    return out;
  }
  // Waits until count events named name were recorded on path.
  bool WaitFor(const std::string& name, const std::u16string& path, size_t count = 1) {
    std::unique_lock guard(lock_);
    // Events logged before the call count too, back to the last ClearEvents; false after 30
    // seconds. The condition reads events_ directly because Events() would take the lock already
    // held here.
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] {
      size_t seen = 0;
      for (auto& e : events_)
        if (e.event == name && e.path == path) ++seen;
      return seen >= count;
    });
  }
  void ClearEvents() {
    std::lock_guard guard(lock_);
    events_.clear();
  }
  std::u16string LastOriginator() {
    std::lock_guard guard(lock_);
    return originator_;
  }

  INT FireMount(CBFSMountEventParams*) override { return Record({"Mount"}); }
  INT FireUnmount(CBFSUnmountEventParams*) override { return Record({"Unmount"}); }

  INT FireGetVolumeSize(CBFSGetVolumeSizeEventParams* e) override {
    // Fixed figures, half of the disk free; what the tree holds does not change them.
    e->TotalSectors = 1 << 20;
    e->AvailableSectors = 1 << 19;
    return 0;
  }

  INT FireGetFileInfo(CBFSGetFileInfoEventParams* e) override {
    std::lock_guard guard(lock_);
    events_.push_back({"GetFileInfo", e->FileName});
    auto it = items_.find(e->FileName);
    // A missing path is no error: the event succeeds and FileExists is left untouched.
    if (it == items_.end()) return 0;
    if (it->second.failWith) return e->ResultCode = it->second.failWith;
    e->FileExists = TRUE;
    e->Attributes = (it->second.folder ? 0x10 : 0) | it->second.attributes;
    e->Size = e->AllocationSize = static_cast<INT64>(it->second.data.size());
    e->LastWriteTime = e->CreationTime = e->LastAccessTime = it->second.writeTime;
    return 0;
  }

  INT FireCreateFile(CBFSCreateFileEventParams* e) override {
    std::lock_guard guard(lock_);
    originator_ = GetOriginatorProcessName();
    MemoryItem item;
    item.folder = e->Attributes & 0x10;
    // Creating over an existing path starts again with empty data and default switches.
    items_[e->FileName] = item;
    e->FileContext = NewContext();
    // Logged after the context is made, so the record carries the new one, whereas OpenFile logs
    // the context it was given.
    Push({"CreateFile", e->FileName, e->FileContext, 0, e->Attributes, e->DesiredAccess});
    return 0;
  }

  INT FireOpenFile(CBFSOpenFileEventParams* e) override {
    std::lock_guard guard(lock_);
    Push({"OpenFile", e->FileName, e->FileContext, 0, e->Attributes, e->DesiredAccess});
    auto it = items_.find(e->FileName);
    if (it == items_.end()) return e->ResultCode = 2;
    if (it->second.failWith) return e->ResultCode = it->second.failWith;
    // A context that came with the event is kept, so later opens of the file share the first
    // one's.
    if (!e->FileContext) e->FileContext = NewContext();
    return 0;
  }

  INT FireCleanupFile(CBFSCleanupFileEventParams* e) override {
    INT result = 0;
    {
      // The lock is dropped before Record, which takes it again; the mutex is not recursive. An
      // item already deleted cleans up with 0.
      std::lock_guard guard(lock_);
      auto it = items_.find(e->FileName);
      if (it != items_.end()) result = it->second.cleanupResult;
    }
    Record({"CleanupFile", e->FileName, e->FileContext});
    return e->ResultCode = result;
  }
  INT FireCloseFile(CBFSCloseFileEventParams* e) override {
    return Record({"CloseFile", e->FileName, e->FileContext, 0, 0, 0, e->PendingDeletion != FALSE});
  }

  INT FireSetFileSize(CBFSSetFileSizeEventParams* e) override {
    std::lock_guard guard(lock_);
    Push({"SetFileSize", e->FileName, e->FileContext, e->Size});
    auto it = items_.find(e->FileName);
    if (it == items_.end()) return e->ResultCode = 2;
    if (it->second.failWith) return e->ResultCode = it->second.failWith;
    // Growing fills with zero bytes and shrinking cuts the tail: "abc" set to 5 becomes "abc" and
    // two zeros.
    it->second.data.resize(static_cast<size_t>(e->Size));
    return 0;
  }

  INT FireSetFileAttributes(CBFSSetFileAttributesEventParams* e) override {
    std::lock_guard guard(lock_);
    Push({"SetFileAttributes", e->FileName, e->FileContext, e->LastWriteTime, e->Attributes});
    auto it = items_.find(e->FileName);
    if (it == items_.end()) return e->ResultCode = 2;
    // A zero time or zero attributes leave the stored value as it is. Of the attributes only the
    // lowest bit is stored: 0x21 leaves 0x1.
    if (e->LastWriteTime) it->second.writeTime = e->LastWriteTime;
    if (e->Attributes) it->second.attributes = e->Attributes & 0x1;
    return 0;
  }

  INT FireEnumerateDirectory(CBFSEnumerateDirectoryEventParams* e) override {
    std::lock_guard guard(lock_);
    Push({"EnumerateDirectory", e->DirectoryName, e->DirectoryContext, 0, 0, 0, e->Restart != FALSE});
    auto dir = items_.find(e->DirectoryName);
    if (dir != items_.end() && dir->second.failWith) return e->ResultCode = dir->second.failWith;
    // The context counts the entries handed out.
    auto* index = static_cast<size_t*>(e->EnumerationContext);
    if (!index) {
      // Made at the first call of an enumeration and freed by FireCloseDirectoryEnumeration.
      index = new size_t(0);
      e->EnumerationContext = index;
    }
    if (e->Restart) *index = 0;
    const std::u16string folder = e->DirectoryName;
    // The root already ends in the separator; a second one would match no item.
    const std::u16string prefix = folder == u"\\" ? folder : folder + u"\\";
    size_t seen = 0;
    // Each call hands out one entry: it walks the sorted map from the start, passes over the
    // direct children already given and takes the next. With the count at 2, the third child is
    // returned and the count becomes 3. For \a, \a\b qualifies but \a\b\c does not.
    for (auto& [path, item] : items_) {
      if (path == folder || !path.starts_with(prefix) || path.find(u'\\', prefix.size()) != std::u16string::npos)
        continue;
      if (seen++ < *index) continue;
      ++*index;
      const std::u16string name = path.substr(prefix.size());
      // No terminator is copied; the length in characters goes separately.
      std::memcpy(e->FileName, name.data(), name.size() * sizeof(WCHAR));
      e->FileNameLength = static_cast<INT>(name.size());
      e->Attributes = item.folder ? 0x10 : 0;
      e->Size = e->AllocationSize = static_cast<INT64>(item.data.size());
      e->LastWriteTime = item.writeTime;
      e->FileFound = TRUE;
      return 0;
    }
    e->FileFound = FALSE;
    return 0;
  }

  INT FireCloseDirectoryEnumeration(CBFSCloseDirectoryEnumerationEventParams* e) override {
    delete static_cast<size_t*>(e->EnumerationContext);
    return Record({"CloseDirectoryEnumeration", e->DirectoryName, e->DirectoryContext});
  }

  INT FireIsDirectoryEmpty(CBFSIsDirectoryEmptyEventParams* e) override {
    std::lock_guard guard(lock_);
    Push({"IsDirectoryEmpty", e->DirectoryName});
    // Items at any depth below count, while the separator keeps \ab from filling \a.
    const std::u16string prefix = std::u16string(e->DirectoryName) + u"\\";
    e->IsEmpty = TRUE;
    for (auto& [path, item] : items_)
      if (path.starts_with(prefix)) e->IsEmpty = FALSE;
    return 0;
  }

  INT FireReadFile(CBFSReadFileEventParams* e) override {
    std::lock_guard guard(lock_);
    Push({"ReadFile", e->FileName, e->FileContext, e->Position});
    auto it = items_.find(e->FileName);
    if (it == items_.end()) return e->ResultCode = 1359;
    if (it->second.failWith) return e->ResultCode = it->second.failWith;
    const std::string& data = it->second.data;
    // Reading at or past the end succeeds and leaves BytesRead untouched.
    if (e->Position >= static_cast<INT64>(data.size())) return 0;
    // Cut at the end of the data: 8 bytes asked at position 6 of 10 give 4.
    const size_t n = std::min<size_t>(static_cast<size_t>(e->BytesToRead), data.size() - static_cast<size_t>(e->Position));
    std::memcpy(e->Buffer, data.data() + e->Position, n);
    e->BytesRead = static_cast<INT64>(n);
    return 0;
  }

  INT FireWriteFile(CBFSWriteFileEventParams* e) override {
    std::lock_guard guard(lock_);
    originator_ = GetOriginatorProcessName();
    Push({"WriteFile", e->FileName, e->FileContext, e->Position});
    auto it = items_.find(e->FileName);
    if (it == items_.end()) return e->ResultCode = 1359;
    if (it->second.failWith) return e->ResultCode = it->second.failWith;
    std::string& data = it->second.data;
    // A write never grows the data: 4 bytes at position 2 end at 6, so data of 4 bytes is refused
    // until SetFileSize has extended it.
    const size_t end = static_cast<size_t>(e->Position + e->BytesToWrite);
    // The end was moved before the write.
    if (data.size() < end) return e->ResultCode = 87;
    std::memcpy(data.data() + e->Position, e->Buffer, static_cast<size_t>(e->BytesToWrite));
    e->BytesWritten = e->BytesToWrite;
    return 0;
  }

  INT FireCanFileBeDeleted(CBFSCanFileBeDeletedEventParams* e) override {
    std::lock_guard guard(lock_);
    Push({"CanFileBeDeleted", e->FileName, e->FileContext});
    e->CanBeDeleted = !items_[e->FileName].undeletable;
    return 0;
  }

  INT FireDeleteFile(CBFSDeleteFileEventParams* e) override {
    std::lock_guard guard(lock_);
    Push({"DeleteFile", e->FileName, e->FileContext});
    items_.erase(e->FileName);
    return 0;
  }

  INT FireRenameOrMoveFile(CBFSRenameOrMoveFileEventParams* e) override {
    std::lock_guard guard(lock_);
    Push({"RenameOrMoveFile", e->FileName, e->FileContext});
    auto it = items_.find(e->FileName);
    if (it == items_.end()) return e->ResultCode = 2;
    if (it->second.failWith) return e->ResultCode = it->second.failWith;
    // Copied first, since the erase ends the life of the item it points to; an item at the new
    // name is replaced.
    MemoryItem item = it->second;
    items_.erase(it);
    items_[e->NewFileName] = item;
    return 0;
  }

 private:
  // Contexts are the numbers 1, 2, 3 and so on in pointer form: distinct, not null, and not to be
  // dereferenced. The caller holds lock_.
  void* NewContext() { return reinterpret_cast<void*>(++contexts_); }
  // The caller must hold lock_; waiters in WaitFor are woken to count again.
  void Push(Recorded r) {
    events_.push_back(std::move(r));
    changed_.notify_all();
  }
  // For handlers that do not hold lock_; calling it with the lock held would deadlock. Its 0
  // serves as the event's success.
  INT Record(Recorded r) {
    std::lock_guard guard(lock_);
    Push(std::move(r));
    return 0;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::u16string, MemoryItem> items_;
  std::vector<Recorded> events_;
  // Set by creates and writes only, from the name seen while the event runs.
  std::u16string originator_;
  std::uintptr_t contexts_ = 0;
};
