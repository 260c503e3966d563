// What the sync engine needs of the main window that owns it.
#pragma once

#include <cstdint>
#include <string>

#include "OrbFileSystem/WinPath.h"
#include "Platform/Win32/Types.h"

class FolderSyncHost {
 public:
  virtual ~FolderSyncHost() = default;

  // The server's clock, in seconds since 1970.
  virtual std::int64_t GetServerTime() = 0;
  // The user interface reloads its sync settings; the reason tells why
  // ("notEnoughDiskCapacity"), empty when there is none.
  virtual void RefreshSync11Setting(const std::u16string& reason) = 0;
  // Stops a pair and tells the user interface why; called on a pool thread.
  virtual void StopFolderSync(const OrbFileSystem::WinPath& localBase, const OrbFileSystem::WinPath& serverBase,
                              const std::u16string& reason) = 0;
  // The window told of tray changes and of a sync root that went away;
  // null: none.
  virtual HWND GetMainWindow() = 0;
};
