// The program's own changes to local paths, so that the directory watcher
// can tell them from the user's edits. Each path holds a list of entries
// {written at, duration in ms}; a duration of 0 is a change still in
// progress and hides every event on the path, a finished entry hides one
// event within its window.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>

#include "OrbCommon/FileClock.h"
#include "OrbFileSystem/WinPath.h"

class SelfChangeRegistry {
 public:
  using Clock = std::function<OrbCommon::FileTime()>;

  // The system clock unless a test hands in its own.
  explicit SelfChangeRegistry(Clock clock = {});

  void Add(const OrbFileSystem::WinPath& path, std::uint32_t durationMs);
  // Replaces the last entry of the path by {now, duration}; nothing when the
  // path has none.
  void Finish(const OrbFileSystem::WinPath& path, std::uint32_t durationMs);
  // Drops the path's last entry, and the path once its list is empty.
  void Remove(const OrbFileSystem::WinPath& path);
  // Whether an event on the path is the program's own (see above).
  bool Consume(const OrbFileSystem::WinPath& path);

  // Runs fn under the registry's lock (the rename bracket replaces the
  // entries of several paths in one hold).
  template <class Fn>
  void Locked(Fn&& fn) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    fn(*this);
  }

 private:
  struct Entry {
    OrbCommon::FileTime written;
    std::uint32_t durationMs;
  };

  OrbCommon::FileTime Now() const;

  Clock m_clock;
  std::recursive_mutex m_mutex;
  std::map<OrbFileSystem::WinPath, std::list<Entry>> m_entries;
};
