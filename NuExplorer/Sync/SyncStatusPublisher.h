// The job states of the items the engine handles, published into an
// observable map: every insertion, change and removal reaches the attached
// observers at once, on the publishing thread and inside the status lock
// (an observer must not wait for another thread that publishes).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "NuExplorer/Sync/SyncResult.h"
#include "OrbCommon/ObservableMap.h"
#include "OrbFileSystem/WinPath.h"

struct SyncStatusInformation {
  SyncStatus state = SyncStatus::Pending;
  std::optional<std::uint64_t> fileSize;
  std::optional<bool> isDirectory;
  std::optional<OrbFileSystem::WinPath> oldPath;
  std::int64_t occurrenceTime = 0;  // 100-ns ticks since 1970-01-01 UTC
  bool updateOnly = false;
};

// (account id, local path): by account id, then by path element by element
// with letter case significant.
using SyncStatusKey = std::pair<std::string, OrbFileSystem::WinPath>;
using SyncStatusMap = OrbDataStructure::ObservableMap<SyncStatusKey, SyncStatusInformation>;
using SyncStatusMapObserver = OrbDataStructure::ObserverForMap<SyncStatusKey, SyncStatusInformation>;

// Jobs queued and jobs finished, for the progress display; the main window
// resets both when its tray returns to idle.
struct SyncJobCounters {
  std::atomic<std::int32_t> queued{0};
  std::atomic<std::int32_t> finished{0};
};
SyncJobCounters& GetSyncJobCounters();

// The current time in the ticks of SyncStatusInformation.
std::int64_t SyncStatusNow();

class SyncStatusPublisher {
 public:
  void Attach(std::shared_ptr<SyncStatusMapObserver> observer);
  void Detach(std::shared_ptr<SyncStatusMapObserver> observer);

  // Inserts or overwrites the record: Added or Modified.
  void Publish(const std::string& accountId, const OrbFileSystem::WinPath& path, SyncStatusInformation record);
  // Sets the state of the record (Modified); publishes {state, now} when
  // there is none.
  void Update(const std::string& accountId, const OrbFileSystem::WinPath& path, SyncStatus state);
  // Sets the state and the time (Modified), then removes the record
  // (Removed); nothing when there is none.
  void Finish(const std::string& accountId, const OrbFileSystem::WinPath& path, SyncStatus state);

 private:
  std::recursive_mutex m_mutex;
  SyncStatusMap m_map;
};
