// The share views of the personal-storage drive: "\Share\Shared" (folders
// shared with the user), "\Share\Sharing" (items the user shares) and
// "\Favorite", each refreshed from its list on the server, with the shared
// folders' icons. Whole-map passes copy what they need under the map's
// locks and make icon, node and server calls after releasing them.
#include <vector>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"

namespace {

const char16_t kShareTag[] = u"Share";
const char16_t kRefreshTag[] = u"Refresh";
const char16_t kAllShellExtensions[] = u"_ALL_SHELL_EXTENSION_";
constexpr std::int32_t kReadOnlySharedIcon = 121;
constexpr std::int32_t kSharedWithMembersIcon = 110;

}  // namespace

void CDrive::RefreshShareView(const CString& root, const char16_t* refreshText) {
  if (CNode* view = m_NodeMap.Lookup(root)) {
    view->AddRefreshInfo(RT_CLEAR, nullptr);
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kRefreshTag, refreshText);
    RefreshExplorer(root);
  }
  GetDriveHost().SendOverlayIconRefresh(kAllShellExtensions);
}

void CDrive::RefreshSharedFolder(int runOnlyAtFirst) {
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kShareTag, u"\t%s with RunOnlyAtFirst: %d", u"CDrive::RefreshSharedFolder", runOnlyAtFirst);
  if (m_dwDriveKind != kDriveKindQuillet) return;
  if (runOnlyAtFirst && (m_nRunOnceFlags & kRunOnceSharedFolders)) return;
  if (m_pServerManager && m_pServerManager->GetSharedFolderMap()) m_nRunOnceFlags |= kRunOnceSharedFolders;
  SetSharedFolderIcons(runOnlyAtFirst);
  RefreshShareView(LocalizedRootNames.SharedPath, u"RefreshSharedFolder");
}

void CDrive::RefreshSharingNode(int runOnlyAtFirst) {
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kShareTag, u"\t%s with RunOnlyAtFirst: %d", u"CDrive::RefreshSharingNode", runOnlyAtFirst);
  if (m_dwDriveKind != kDriveKindQuillet) return;
  if (runOnlyAtFirst && (m_nRunOnceFlags & kRunOnceSharingNodes)) return;
  if (m_pServerManager && m_pServerManager->GetSharingNodeMap()) m_nRunOnceFlags |= kRunOnceSharingNodes;
  MakeSharingShortcuts();
  SetSharingFolderIcons(runOnlyAtFirst);
  RefreshShareView(LocalizedRootNames.SharingPath, u"RefreshSharingNode");
}

void CDrive::RefreshFavorite() {
  if (m_dwDriveKind != kDriveKindQuillet) return;
  if (m_nRunOnceFlags & kRunOnceFavorites) return;
  if (m_pServerManager && m_pServerManager->GetFavoriteMap()) m_nRunOnceFlags |= kRunOnceFavorites;
  MakeFavoriteShortcuts();
  RefreshShareView(LocalizedRootNames.FavoritePath, u"RefreshFavorite");
}

CNode* CDrive::EnsureSharedNode(const CString& path) {
  if (CNode* node = m_NodeMap.Lookup(path)) return node;
  CResourceObjectList records;
  if (!m_pServerManager || !m_pServerManager->PROPFIND(path, records, 0, nullptr) || records.GetCount() != 1)
    return nullptr;
  CNode* node = GetOrCreateNode(path, nullptr, nullptr);
  node->ResetNodeData(nullptr);
  node->ReleaseChildren();
  node->SetServerFileInfo(records[0]);
  return node;
}

void CDrive::SetSharedFolderIcons(int inMemory) {
  if (m_dwDriveKind != kDriveKindQuillet) return;
  std::vector<CString> readOnly, others;
  {
    OrbCommon::CLockGuard pass(&m_SharedFolderLock);
    OrbCommon::CLockGuard guard(m_SharedFolderMap.Lock());
    for (const auto& [key, record] : m_SharedFolderMap.Map()) {
      // What the server manager's SetIDToPath does, on this drive.
      CString path = record.clientPath;
      GetRootFolderKind(path);
      if (m_pServerManager) m_pServerManager->m_PathNotFoundCache.Remove(path);
      SetPathID(path, 1, record.id);
      (record.readOnly == 1 ? readOnly : others).push_back(record.clientPath);
    }
  }
  for (const CString& path : readOnly) {
    if (m_bUnmounting) return;
    if (EnsureSharedNode(path)) SetFolderIcon(path, kReadOnlySharedIcon, inMemory);
  }
  for (const CString& path : others) {
    if (m_bUnmounting) return;
    // Only a later pass clears the icon of a folder no longer read-only.
    if (EnsureSharedNode(path) && inMemory == 0) RemoveFolderIcon(path);
  }
}

void CDrive::SetSharingFolderIcons(int inMemory) {
  if (m_dwDriveKind != kDriveKindQuillet) return;
  std::vector<CString> byMarks[4];
  {
    OrbCommon::CLockGuard pass(&m_SharingLock);
    OrbCommon::CLockGuard guard(m_SharingMap.Lock());
    for (const auto& [key, record] : m_SharingMap.Map())
      if (record.kind == NT_FOLDER) byMarks[record.flags & 3].push_back(record.clientPath);
  }
  // Shared with members (with or without a link) shows icon 110; a link
  // alone shows none, which clears one the folder had.
  for (int marks : {1, 2, 3})
    for (const CString& path : byMarks[marks]) {
      if (m_bUnmounting) return;
      SetFolderIcon(path, marks == 2 ? 0 : kSharedWithMembersIcon, inMemory);
    }
}
