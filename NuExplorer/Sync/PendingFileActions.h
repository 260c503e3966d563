// The directory watcher's pending actions: raw change records merged per
// path (case ignored) into one refined action each, with the removals and
// old names still waiting for their other half, and the entries deferred to
// the next batch. Every operation takes the pending lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "NuExplorer/Sync/FileAction.h"
#include "OrbFileSystem/WinPath.h"
#include "Platform/Win32/Types.h"
#include "controls/NoCase.h"

struct FileActionInformation {
  FileAction previousAction = FileAction::Unknown;
  OrbFileSystem::WinPath previousOldPath;
  OrbFileSystem::WinPath previousPath;
  std::int32_t previousMoved = 0;
  FileAction action = FileAction::Unknown;
  OrbFileSystem::WinPath oldPath;
  OrbFileSystem::WinPath path;
  std::int32_t moved = 0;  // 1: the action came from pairing a rename
  bool created = false;    // created within the batch
  bool changed = false;    // content changed within the batch
  std::uint64_t sequence = 0;
};

class PendingFileActions {
 public:
  // Merges one raw record (a FILE_ACTION_* code) of an absolute path.
  void Merge(DWORD rawAction, const OrbFileSystem::WinPath& path);
  bool Empty();
  // Every pending and deferred entry, ordered by sequence number; both are
  // emptied. A deferred retry of a path that also has a pending entry is
  // left out: the pending entry brings the path's state up to date.
  std::vector<FileActionInformation> TakeBatch();
  // Keeps an entry for the next batch.
  void Defer(FileActionInformation entry);

 private:
  struct LaterFirst {
    bool operator()(const FileActionInformation& a, const FileActionInformation& b) const {
      return a.sequence > b.sequence;
    }
  };
  // Keyed by the folded path.
  using Pending = std::unordered_map<std::u16string, FileActionInformation>;

  FileActionInformation* Find(const OrbFileSystem::WinPath& path);
  void Erase(const OrbFileSystem::WinPath& path);
  void Store(FileActionInformation local);

  std::recursive_mutex m_lock;
  Pending m_pending;
  std::priority_queue<FileActionInformation, std::vector<FileActionInformation>, LaterFirst> m_deferred;
  std::optional<OrbFileSystem::WinPath> m_pendingRemoval;
  std::optional<OrbFileSystem::WinPath> m_pendingOldName;
  std::uint64_t m_counter = 0;
};
