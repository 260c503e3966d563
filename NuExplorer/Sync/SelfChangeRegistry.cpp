/*
 * Remembers the program's own writes so that later events on the same paths can be matched to
 * them. Add opens an entry, Finish restarts its time with a new window, Remove takes it back, and
 * Consume checks an event against the list, all under one lock.
 */
#include "NuExplorer/Sync/SelfChangeRegistry.h"

using OrbFileSystem::WinPath;

SelfChangeRegistry::SelfChangeRegistry(Clock clock) : m_clock(std::move(clock)) {}

OrbCommon::FileTime SelfChangeRegistry::Now() const {
  return m_clock ? m_clock() : OrbCommon::FileClock::now();
}

void SelfChangeRegistry::Add(const WinPath& path, std::uint32_t durationMs) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_entries[path].push_back({Now(), durationMs});
}

void SelfChangeRegistry::Finish(const WinPath& path, std::uint32_t durationMs) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_entries.find(path);
  if (it == m_entries.end() || it->second.empty()) return;
  it->second.pop_back();
  it->second.push_back({Now(), durationMs});
}

void SelfChangeRegistry::Remove(const WinPath& path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_entries.find(path);
  if (it == m_entries.end()) return;
  if (!it->second.empty()) it->second.pop_back();
  if (it->second.empty()) m_entries.erase(it);
}

// Drops expired entries from the front until one decides. With a single entry of 1000 ms, an event
// after 400 ms uses it up and the next event gives false.
bool SelfChangeRegistry::Consume(const WinPath& path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const OrbCommon::FileTime now = Now();
  auto it = m_entries.find(path);
  if (it == m_entries.end()) return false;
  std::list<Entry>& entries = it->second;
  while (!entries.empty()) {
    const Entry first = entries.front();
    // Left in the list, because Finish or Remove still has to find it.
    if (first.durationMs == 0) return true;
    entries.pop_front();
    if (now - first.written < std::chrono::milliseconds(first.durationMs)) return true;
  }
  m_entries.erase(it);
  return false;
}
