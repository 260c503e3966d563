// Which files' pages the kernel may keep across opens: each file's size and
// write time at the open that let its pages in. An open that finds the same
// stamp keeps them; a change notice, a rename, a removal or a close whose
// cleanup failed forgets the file, and its next open reads it anew.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "Platform/Win32/Types.h"

namespace Platform::Cbfs {

class PageStamps {
 public:
  struct Stamp {
    INT64 size = 0;
    INT64 writeTime = 0;
    bool operator==(const Stamp&) const = default;
  };

  // Whether path (native, from the disk's root) was last opened with this
  // stamp; records it either way.
  bool Keep(const std::string& path, Stamp now) {
    std::lock_guard guard(lock_);
    auto [it, added] = stamps_.try_emplace(path, now);
    if (added) return false;
    const bool same = it->second == now;
    it->second = now;
    return same;
  }

  // Forgets path and everything below it.
  void Forget(const std::string& path) {
    std::lock_guard guard(lock_);
    stamps_.erase(path);
    const std::string below = path == "/" ? path : path + "/";
    for (auto it = stamps_.lower_bound(below); it != stamps_.end() && it->first.starts_with(below);)
      it = stamps_.erase(it);
  }

  void Clear() {
    std::lock_guard guard(lock_);
    stamps_.clear();
  }

 private:
  std::mutex lock_;
  std::map<std::string, Stamp> stamps_;
};

}  // namespace Platform::Cbfs
