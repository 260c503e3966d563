#include "NuExplorer/FileManager/Drive.h"

#include <vector>

#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "Platform/Win32/Tick.h"

namespace {
std::atomic<int> g_driveCount{0};
}

CDrive::CDrive(CServerManager* serverManager) {
  Config(u"ForceFileCloseDelay=500");
  Config(u"SynchronousCleanupFile=True");
  Config(u"FileCachePolicyWriteThrough=true");
  SetIntProperty(25, 0);
  SetIntProperty(19, 0);
  m_iDriveIndex = g_driveCount.fetch_add(1);
  m_pServerManager = serverManager;
  if (m_pServerManager) m_pServerManager->m_pDrive = this;
}

CDrive::~CDrive() {
  // No event may reach the members while they go, and no queued decoration
  // may outlive the drive.
  if (GetActive()) {
    DetachDrive();
    UnmountMedia(TRUE);
    DeleteStorage(TRUE);
  }
  // Queued head fetches and view refreshes still refer to the drive; a
  // refresh may start icon work.
  m_VirtualFileDataMap.WaitForQueued();
  WaitForFolderIconWork();
  StopUploadProgress();
  // Uploads not started are dropped (their callers learn it); running ones end.
  m_ThreadPool.Drain();
  m_VirtualFileDataMap.RemoveAll();
  RetireAllNodes();
  m_IDPathMap.Clear();
  m_DeletedNodeList.Purge();
  // No handle remains at the drive's end: parked nodes go while the read
  // cache, the registries and the content map they touch still live.
  m_DeletedNodeList.DeleteAll();
  delete m_pServerManager;
  m_pServerManager = nullptr;
  {
    OrbCommon::CLockGuard guard(&m_ClassifyingFolderLock);
    m_ClassifyingFolderSet.clear();
  }
  m_FolderList.Stop();
  // A disk still served would bring events to members about to go.
  DeleteStorage(TRUE);
}

void CDrive::RetireAllNodes() {
  OrbCommon::CLockGuard mapGuard(m_NodeMap.Lock());
  m_SharingShortcutMap.RemoveAll();
  m_FavoriteShortcutMap.RemoveAll();
  OrbCommon::CLockGuard listGuard(m_DeletedNodeList.Lock());
  PurgeCheck();
  auto& nodes = m_NodeMap.Map();
  for (auto it = nodes.begin(); it != nodes.end();) {
    CNode* node = it->second;
    // Announcing top-level removals to a mount belongs to the mount.
    ReleaseVirtualFileData(node);
    it = nodes.erase(it);
    if (node) m_DeletedNodeList.Add(node);
  }
  m_pRootNode = nullptr;
}

void CDrive::PurgeCheck() {
  const DWORD now = GetTickCount();
  if (static_cast<DWORD>(now - m_dwLastPurgeTick) > kPurgeInterval) m_DeletedNodeList.Purge();
  m_dwLastPurgeTick = now;
}

void CDrive::InitializeRootNode() {
  m_pRootNode = new CNode(u"\\", this);
  m_pRootNode->m_Type = NT_ROOT;
  m_NodeMap.SetAt(u"\\", m_pRootNode);
  if (!m_pServerManager) return;
  CResourceObjectList list;
  m_pServerManager->PROPFIND(u"\\", list, 0, nullptr);
  if (list.GetCount() != 1) return;
  m_pRootNode->SetID(list[0]->id);
  if (m_dwDriveKind == kDriveKindQuillet) {
    EnumerateDirectoryFromServer(m_pRootNode, false);
    if (CNode* share = m_NodeMap.Lookup(LocalizedRootNames.SharePath)) EnumerateDirectoryFromServer(share, false);
    SetPersonalDesktopINI();
    SetShareDesktopINI();
    SetFavoriteDesktopINI();
    SetRecycleDesktopINI();
    SetSharedDesktopINI();
    SetSharingDesktopINI();
  } else if (m_dwDriveKind == kDriveKindKelmo) {
    EnumerateDirectoryFromServer(m_pRootNode, false);
    if (GetDriveHost().UsePrivateFolder()) SetMyDriveDesktopINI();
    SetCollaborativeDriveDesktopINI();
    if (GetDriveHost().MessageService()) SetMessageRoomDesktopINI();
  }
}

int CDrive::SetPathID(const CString& path, int kind, const CString& id) {
  if (CNode* node = m_NodeMap.Lookup(path)) {
    node->SetID(id);
    return 1;
  }
  m_PathIDMap.SetAt(path, kind, id);
  return 0;
}
