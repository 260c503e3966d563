// The handlers of an item's server state: a resynchronised resource, a file
// lock, the emptied trash (and a full storage) and the automatic-upload
// classification of a folder.
#include "NuCommon/LocalizedRootNames.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"
#include "NuExplorer/Notify/NotifyMountSteps.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"

using namespace MountSteps;

namespace {

constexpr WPARAM kLogoutStorageFull = 0;

// The node data of the path's node, listed and filled first when the node
// or its data is missing; null when the item cannot be listed.
CNodeData* NodeDataForPath(CDrive& drive, CServerManager& manager, const CString& path) {
  // A node that already has data is returned as it is, without asking the server; only a missing
  // node or missing data costs a listing.
  if (CNode* node = NodeOf(drive, path); node && node->m_pNodeData) return node->m_pNodeData;
  CResourceObject item;
  // The listing comes before ObtainNode, so a path the server does not list leaves no empty node
  // behind in the drive's map.
  if (!ListItem(manager, path, item)) return nullptr;
  CNode* node = ObtainNode(drive, path);
  RefreshFromRecord(*node, item);
  // Read again from the node because RefreshFromRecord has replaced the data. The node keeps the
  // ownership, and the pointer holds only until the next refresh of that node.
  return node->m_pNodeData;
}

}  // namespace

// Refills the item's node from a fresh listing, then refreshes the item and its parent. Nothing
// happens when the parent has no node in the map.
void NotifyMountResourceSyncMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString path = ClientPath(record);
  const CString parent = Parent(path);
  CNode* parentNode = NodeOf(drive, parent);
  if (!parentNode) return;
  CResourceObject item;
  // Any result other than exactly one record lands here, a failed request included. The node is
  // therefore not removed; the folder and its parent only get an RT_CLEAR refresh.
  if (!ListItem(*m_pServerManager, path, item)) {
    if (CNode* node = NodeOf(drive, path); node && node->m_Type == NT_FOLDER) node->AddRefreshInfo(RT_CLEAR, nullptr);
    parentNode->AddRefreshInfo(RT_CLEAR, nullptr);
    return;
  }
  CNode* node = ObtainNode(drive, path);
  RefreshFromRecord(*node, item);
  const CString shareDrives(LocalizedRootNames.CollaborativeDrivePath);
  const CString messages(LocalizedRootNames.MessagePath);
  if (OrbCommon::IsDirectChildPath(path, shareDrives) || OrbCommon::IsDirectChildPath(path, messages)) {
    std::shared_ptr<CRootInfo> root = drive.m_RootInfoMap.FindByPath(path);
    if (KelmoDriveServerManager* company = CompanyManager(m_pServerManager); root && company) {
      // The lists gathered here are thrown away, so the call matters only for what it does inside
      // the manager. The kind of the root picks the call: kind 2, for example, runs
      // AppendShareDriveRoots, and a kind outside 1 to 3 runs none.
      CResourceObjectList scratch;
      switch (root->m_nKind) {
        case 1: company->AppendSharedFolderRoots(scratch, CString()); break;
        case 2: company->AppendShareDriveRoots(scratch, CString()); break;
        case 3: company->AppendMessageRoomFolderRoots(scratch, CString()); break;
        default: break;
      }
    }
  }
  // The type is tested after the refill, so it is the one the server has just reported.
  if (node->m_Type == NT_FOLDER) node->AddRefreshInfo(RT_CLEAR, nullptr);
  drive.RefreshExplorer(path);
  drive.RefreshExplorer(parent);
}

void NotifyMountFileLockMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString path = ClientPath(record);
  CNodeData* data = NodeDataForPath(drive, *m_pServerManager, path);
  if (!data) {
    OrbLogger(u"Mount").Error("Cannot find node data associated with file {}", Platform::Utf16ToUtf8(path.View()));
    return;
  }
  // Only "file_lock" sets the flag; any other action that reaches this handler clears it. Node
  // data of another type has no such flag and is left alone, though the parent is still refreshed.
  if (auto* company = dynamic_cast<CKelmoDriveNodeData*>(data)) company->m_bLocked = record.action == "file_lock";
  drive.RefreshExplorer(Parent(path));
}

void NotifyMountRecycledClearMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  const NotifyMountHooks hooks = GetNotifyMountHooks();
  // Runs before the size query, so the recycle view is refreshed even when that query fails or
  // storage is not full.
  if (hooks.refreshRecycle) hooks.refreshRecycle(record.auxName, 5000);
  INT64 freeBytes = 0;
  INT64 totalBytes = 0;
  if (!m_pServerManager->GetVolumeSize(freeBytes, totalBytes, nullptr)) return;
  // Full means nothing free out of a known total: 0 free of 100 goes on to the logout, while 0
  // free of 0 does not count.
  if (freeBytes != 0 || totalBytes == 0) return;
  OrbLogger(u"Logout").Warn("Logout because out of storage");
  const HWND window = NuUtility::GetMainWindow();
  // Without a main window no logout is posted, but the hook below can still show the text.
  if (window) PostMessageW(window, NuUtility::kLogoutMessage, kLogoutStorageFull, 0);
  const CString text = OrbCommon::GetResourceStringOr(
      1056, u"사용 가능한 용량을 초과하여 로그아웃 합니다. QUILLET 웹에서 이용권을 확인해 주세요.");
  // Shown by the main window's thread: a dialog here would hold up every
  // later notification.
  if (hooks.showStorageFullMessage) {
    hooks.showStorageFullMessage(text);
  } else if (window) {
    // A successful post hands the request to the message, so it must not be touched here
    // afterwards. If the post fails nobody will receive it, and it is deleted on the spot.
    auto* request = new MessageDlgRequest;
    request->type = -1;
    request->content = text;
    if (!PostMessageW(window, UM_MESSAGE_DIALOG, reinterpret_cast<WPARAM>(request), 0)) delete request;
  }
}

// Keeps a folder's path in m_ClassifyingFolderSet from its start notification to its end. Every
// action other than the start one is handled as the end.
void NotifyMountAutoUploadClassifyMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString path = ClientPath(record);
  if (record.action == "autoupload-classify-start") {
    {
      // The inner block releases the lock before the log is written.
      OrbCommon::CLockGuard guard(&drive.m_ClassifyingFolderLock);
      drive.m_ClassifyingFolderSet.insert(path);
    }
    Legacy(u"NOTIFY", u"Auto upload classify start: " + path);
    return;
  }
  // Done before the lock is taken, so m_ClassifyingFolderLock is never held while the node is
  // being worked on.
  if (CNode* node = NodeOf(drive, path)) node->AddRefreshInfo(RT_CLEAR, nullptr);
  {
    OrbCommon::CLockGuard guard(&drive.m_ClassifyingFolderLock);
    drive.m_ClassifyingFolderSet.erase(path);
  }
  Legacy(u"NOTIFY", u"Auto upload classify end: " + path);
}
