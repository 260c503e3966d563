// The two short-lived negative caches of a server manager: downloads that
// failed a moment ago and client paths the server just reported missing.
// Ages are measured on the 32-bit tick counter with unsigned arithmetic, so
// an entry neither lives on nor dies early across the counter's wrap. Both
// purge their expired entries on every use.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <tuple>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"

class ServerDataCache {
 public:
  ServerDataCache() : m_lock(CString()) {}
  ~ServerDataCache();
  ServerDataCache(const ServerDataCache&) = delete;
  ServerDataCache& operator=(const ServerDataCache&) = delete;

  // A failure of exactly this path (case-sensitive) and range is held.
  bool Find(CString path, std::int64_t start, std::int64_t end);
  // Records a failed download: its HTTP status, the HTTP layer's error flags
  // when there was no status, or 0 for a body shorter than the range. Held
  // 60 s for 401, else 1 s; flags with 0x20000 are never recorded.
  void Insert(CString path, std::int64_t start, std::int64_t end, std::uint32_t status);

 private:
  struct Entry {
    std::uint32_t status;
    std::uint32_t tick;
    std::int64_t end;
    std::int64_t start;
    CString path;
    bool operator<(const Entry& other) const {
      return std::tie(path, start, end, tick, status) <
             std::tie(other.path, other.start, other.end, other.tick, other.status);
    }
  };
  void Purge();

  OrbCommon::CLockObject m_lock;
  std::set<Entry> m_entries;
};

class PathNotFoundCache {
 public:
  PathNotFoundCache() : m_lock(CString()) {}
  ~PathNotFoundCache();
  PathNotFoundCache(const PathNotFoundCache&) = delete;
  PathNotFoundCache& operator=(const PathNotFoundCache&) = delete;

  // The path (case-sensitive) was reported missing within the last 1000 ms.
  bool Find(CString path);
  void Insert(CString path);
  // The path has an item again (the client just made or moved one there).
  void Remove(CString path);
  // Drops every miss `named` holds true for (a listing that names the path).
  void RemoveIf(const std::function<bool(const CString&)>& named);

 private:
  void Purge();

  OrbCommon::CLockObject m_lock;
  std::set<std::pair<CString, std::uint32_t>> m_entries;  // path, tick
};
