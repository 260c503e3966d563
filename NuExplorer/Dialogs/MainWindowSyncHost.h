// What the sync engine asks of the main window: the server's clock, the
// user-interface program's sync settings, the stop of a pair and the window
// told of tray changes.
#pragma once

#include "NuExplorer/Sync/FolderSyncHost.h"

class CDevAvizeMainDlg;

class MainWindowSyncHost final : public FolderSyncHost {
 public:
  explicit MainWindowSyncHost(CDevAvizeMainDlg* window) : m_window(window) {}

  std::int64_t GetServerTime() override;
  void RefreshSync11Setting(const std::u16string& reason) override;
  // Posts the stop to the main window (3624), which switches the pair off;
  // the pair is taken out of the engine on the main job queue, never on
  // the calling thread, which may be one of the pair's own.
  void StopFolderSync(const OrbFileSystem::WinPath& localBase, const OrbFileSystem::WinPath& serverBase,
                      const std::u16string& reason) override;
  HWND GetMainWindow() override;

 private:
  CDevAvizeMainDlg* m_window;
};
