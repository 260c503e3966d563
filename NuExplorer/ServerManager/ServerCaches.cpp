/*
 * Holds recent failures in two sets, each behind its own lock, and drops those that have outlived
 * their limit. Purge takes no lock itself, so its callers must already hold m_lock. Find and
 * Insert lock first and purge next, so a match found in the loop is still in force. Lookups
 * compare entries one by one, because the tick is part of the set's key and a caller does not know
 * it.
 */
#include "NuExplorer/ServerManager/ServerCaches.h"

#include "Platform/Win32/Tick.h"

namespace {

constexpr std::uint32_t kUnauthorizedLifetimeMs = 60000;
constexpr std::uint32_t kFailureLifetimeMs = 1000;
constexpr std::uint32_t kNotFoundLifetimeMs = 1000;
constexpr std::uint32_t kNeverRecordedFlag = 0x20000;

}  // namespace

ServerDataCache::~ServerDataCache() {
  OrbCommon::CLockGuard guard(&m_lock);
  m_entries.clear();
}

void ServerDataCache::Purge() {
  const std::uint32_t now = GetTickCount();
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    const std::uint32_t lifetime = it->status == 401 ? kUnauthorizedLifetimeMs : kFailureLifetimeMs;
    // The comparison is strict: with the 1000 ms limit an entry aged 1000 stays and one aged 1001
    // goes.
    it = now - it->tick > lifetime ? m_entries.erase(it) : std::next(it);
  }
}

bool ServerDataCache::Find(CString path, std::int64_t start, std::int64_t end) {
  OrbCommon::CLockGuard guard(&m_lock);
  Purge();
  for (const Entry& entry : m_entries)
    if (entry.path == path && entry.start == start && entry.end == end) return true;
  return false;
}

void ServerDataCache::Insert(CString path, std::int64_t start, std::int64_t end, std::uint32_t status) {
  // Tests one bit, so a combination such as 0x20008 is turned away too.
  if (status & kNeverRecordedFlag) return;
  OrbCommon::CLockGuard guard(&m_lock);
  Purge();
  m_entries.insert({status, GetTickCount(), end, start, path});
}

PathNotFoundCache::~PathNotFoundCache() {
  OrbCommon::CLockGuard guard(&m_lock);
  m_entries.clear();
}

void PathNotFoundCache::Purge() {
  const std::uint32_t now = GetTickCount();
  for (auto it = m_entries.begin(); it != m_entries.end();)
    it = now - it->second > kNotFoundLifetimeMs ? m_entries.erase(it) : std::next(it);
}

bool PathNotFoundCache::Find(CString path) {
  OrbCommon::CLockGuard guard(&m_lock);
  Purge();
  for (const auto& entry : m_entries)
    if (entry.first == path) return true;
  return false;
}

void PathNotFoundCache::Remove(CString path) {
  OrbCommon::CLockGuard guard(&m_lock);
  // Insert at a later tick adds a second entry for the same path, so the scan goes on after a
  // match.
  for (auto it = m_entries.begin(); it != m_entries.end();)
    it = it->first == path ? m_entries.erase(it) : std::next(it);
}

void PathNotFoundCache::RemoveIf(const std::function<bool(const CString&)>& named) {
  OrbCommon::CLockGuard guard(&m_lock);
  Purge();
  for (auto it = m_entries.begin(); it != m_entries.end();)
    it = named(it->first) ? m_entries.erase(it) : std::next(it);
}

void PathNotFoundCache::Insert(CString path) {
  OrbCommon::CLockGuard guard(&m_lock);
  Purge();
  m_entries.insert({path, GetTickCount()});
}
