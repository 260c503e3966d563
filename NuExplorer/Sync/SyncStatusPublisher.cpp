/*
 * Keeps the state of each item in one observable map and changes it only under the lock, so
 * observers see the changes in order.
 */
#include "NuExplorer/Sync/SyncStatusPublisher.h"

#include <chrono>

SyncJobCounters& GetSyncJobCounters() {
  static SyncJobCounters counters;
  return counters;
}

// One second is 10,000,000 ticks.
std::int64_t SyncStatusNow() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SyncStatusPublisher::Attach(std::shared_ptr<SyncStatusMapObserver> observer) {
  std::lock_guard lock(m_mutex);
  m_map.Attach(std::move(observer));
}

void SyncStatusPublisher::Detach(std::shared_ptr<SyncStatusMapObserver> observer) {
  std::lock_guard lock(m_mutex);
  m_map.Detach(std::move(observer));
}

void SyncStatusPublisher::Publish(const std::string& accountId, const OrbFileSystem::WinPath& path,
                                  SyncStatusInformation record) {
  // The mutex is recursive, so an observer called from here may call the publisher again on the
  // same thread.
  std::lock_guard lock(m_mutex);
  m_map.InsertOrAssign({accountId, path}, std::move(record));
}

void SyncStatusPublisher::Update(const std::string& accountId, const OrbFileSystem::WinPath& path, SyncStatus state) {
  std::lock_guard lock(m_mutex);
  auto it = m_map.Find({accountId, path});
  if (it == m_map.End()) {
    SyncStatusInformation record;
    record.state = state;
    record.occurrenceTime = SyncStatusNow();
    m_map.InsertOrAssign({accountId, path}, record);
    return;
  }
  // Writing through the iterator goes past the map's own notification, hence the explicit Notify.
  // The record keeps its earlier occurrence time.
  it->second.state = state;
  m_map.Notify(OrbDataStructure::ObserverAction::Modified, *it);
}

void SyncStatusPublisher::Finish(const std::string& accountId, const OrbFileSystem::WinPath& path, SyncStatus state) {
  std::lock_guard lock(m_mutex);
  const SyncStatusKey key{accountId, path};
  auto it = m_map.Find(key);
  if (it == m_map.End()) return;
  it->second.state = state;
  it->second.occurrenceTime = SyncStatusNow();
  // Observers get the final state while the record still exists, and the removal only afterwards.
  m_map.Notify(OrbDataStructure::ObserverAction::Modified, *it);
  m_map.Erase(key);
}
