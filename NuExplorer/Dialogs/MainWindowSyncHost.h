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
  // Hands the stop to the sync settings on a pool thread: they take the
  // pair out of the engine on the main job queue (never on the calling
  // thread, which may be one of the pair's own), store it off and tell the
  // user-interface program the reason.
  void StopFolderSync(const OrbFileSystem::WinPath& localBase, const OrbFileSystem::WinPath& serverBase,
                      const std::u16string& reason) override;
  HWND GetMainWindow() override;

 private:
  CDevAvizeMainDlg* m_window;
};
