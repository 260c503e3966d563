// One file-level sync activity as the tray list shows it: an entry of the
// sync engine's status map with the observer action that produced it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TraySyncItemInfo {
  std::string accountId;  // empty in a blank record
  std::u16string fullPath;
  std::int32_t syncStatus = 0;  // SyncStatus
  std::int32_t action = 0;      // ObserverAction, carried
  std::optional<std::uint64_t> fileSize;
  std::optional<bool> isDirectory;
  std::optional<std::u16string> oldPath;  // carried
  std::int64_t occurrenceTime = 0;        // 100-ns ticks since 1970 UTC; 0 unset
  bool updateOnly = false;                // carried
};

// Syncing to ConflictProcessing (8-15).
inline bool IsSyncInProgress(std::int32_t status) { return status >= 8 && status <= 15; }
