/*
 * Builds the single manager and subscribes it to the drive's refresh requests and root lists. Each
 * new set of lists replaces the manager's stored ones and is then pushed to the thumbnail
 * providers.
 */
#include "NuExplorer/ExplorerManager/ExplorerManager.h"

#include "NuExplorer/Accounts/AccountDrives.h"
#include "NuExplorer/FileManager/DriveHost.h"

CExplorerManager& CExplorerManager::GetInstance() {
  // Made on first use and kept to the process's end; the drive's refresh of
  // its lists reaches it from then on.
  static CExplorerManager* manager = [] {
    auto* made = new CExplorerManager;
    // The callbacks capture the pointer because calling GetInstance while the static is still
    // being initialised would re-enter it.
    SetOverlayIconRefresher([made](const CString& target) { SendOverlayIconRefresh(*made, target); });
    SetThumbnailDriveListsListener([made](const std::array<std::vector<CString>, 5>& lists) {
      {
        OrbCommon::CLockGuard guard(&made->m_ExplorerInformation.m_Lock);
        // The order must match that of the incoming array: lists[0] fills the Quillet roots,
        // lists[4] the KelmoDrive roots.
        CStringList* targets[] = {&made->m_ExplorerInformation.m_QuilletRoots,
                                  &made->m_ExplorerInformation.m_OneDriveRoots,
                                  &made->m_ExplorerInformation.m_GoogleDriveRoots,
                                  &made->m_ExplorerInformation.m_DropboxRoots,
                                  &made->m_ExplorerInformation.m_KelmoDriveRoots};
        for (std::size_t i = 0; i < lists.size(); ++i) {
          targets[i]->RemoveAll();
          for (const CString& root : lists[i]) targets[i]->AddTail(root);
        }
      }
      // Called after the block above has released the information's lock.
      made->SendDriveInformationToThumbnailProviders();
    });
    return made;
  }();
  return *manager;
}
