// What the directory watcher needs of the manager that owns the sync pairs.
#pragma once

#include <string>

#include "NuExplorer/Sync/FileAction.h"
#include "Platform/Win32/Types.h"

class SelfChangeRegistry;

class DirectoryWatcherOwner {
 public:
  virtual ~DirectoryWatcherOwner() = default;

  // The engine's own local changes, which the watcher does not report.
  virtual SelfChangeRegistry& GetSelfChangeRegistry() = 0;
  // One refined action, on the watcher's event-runner thread.
  virtual void AddLocalAction(RefinedAction action) = 0;
  // The pair of a watched folder lost change records: it is restarted
  // (watched again and resynchronised). Runs on a job thread of the watcher,
  // which holds no lock of its own meanwhile.
  virtual void Restart(const std::u16string& path) = 0;
  // The window that is told to refresh the tray; null: none.
  virtual HWND GetMainWindow() = 0;
};
