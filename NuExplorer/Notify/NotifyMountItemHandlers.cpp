// The handlers of items added, moved, deleted, re-keyed, linked, updated and
// of folders to list again. A folder node is locked only to check that it is
// still explored and to record its refresh entries; every listing comes
// before the lock, and the file system is told after it.
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"
#include "NuExplorer/Notify/NotifyMountSteps.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/PathText.h"

using namespace MountSteps;

namespace {

// The match is exact, so a resource type other than "folder", an empty one included, counts as a
// file. The answer goes to SetIDToPath and decides whether an added item may raise a notice.
bool IsFolder(const NotifyData& record) { return record.resourceType == u"folder"; }
CString ToCString(const std::u16string& text) { return CString(text.c_str(), static_cast<int>(text.size())); }

}  // namespace

// Touches neither the manager nor the drive: the factory builds this handler, like the unknown
// one, with both pointers null, so code added here must not use them.
void NotifyMountIgnoreMessageHandler::HandleNotifyMessage(const NotifyData&) {
  Legacy(u"NOTIFY", u"Notify message is ignored (mount)");
}

void NotifyMountUnknownMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  Legacy(u"NOTIFY", u"Unknown notify action (mount): " + CString(record.action.c_str()));
}

// The entry goes on the parent folder and carries no node, since it stands for the folder as a
// whole. It is recorded before RefreshExplorer, so it is in place when the file system is told.
void NotifyMountClearMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  const CString parent = Parent(ClientPath(record));
  CNode* parentNode = NodeOf(*m_pDrive, parent);
  if (!parentNode) return;
  parentNode->AddRefreshInfo(RT_CLEAR, nullptr);
  m_pDrive->RefreshExplorer(parent);
}

// Unlike the clear handler, this one puts the entry on the node of the path itself and refreshes
// that same path; the parent is not touched.
void NotifyMountUpdateMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  const CString path = ClientPath(record);
  CNode* node = NodeOf(*m_pDrive, path);
  if (!node) return;
  node->AddRefreshInfo(RT_CLEAR, nullptr);
  m_pDrive->RefreshExplorer(path);
}

// Three stages that do not depend on each other's conditions: the item is entered in its parent if
// that folder is explored, a restore refreshes a folder further up, and a file may raise a notice.
void NotifyMountAddMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString path = ClientPath(record);
  const CString parent = Parent(path);
  CNode* parentNode = NodeOf(drive, parent);
  if (parentNode && parentNode->IsExplored()) {
    if (!NodeOf(drive, path)) SetIDToPath(*m_pServerManager, path, IsFolder(record), ToCString(record.moveResourceKey));
    CResourceObject item;
    // The listing runs before the guard, so m_ListLock is not held while it lasts. The folder's
    // list can go away in the meantime, which is why m_pList is tested again under the lock.
    const bool listed = ListItem(*m_pServerManager, path, item);
    bool refreshShown = false;
    bool refreshParent = false;
    CString shown = path;
    CNode* dropped = nullptr;
    {
      OrbCommon::CLockGuard guard(&parentNode->m_ListLock);
      if (!parentNode->m_pList) {
        // Listed again meanwhile: the next listing brings the item.
      } else if (!listed) {
        parentNode->AddRefreshInfo(RT_CLEAR, nullptr);
        return;
      } else {
        // A password-locked item is shown with .zovid appended, another under its plain path, and
        // drop names the form not shown. For \docs\a.txt locked, shown is \docs\a.txt.zovid and
        // drop is \docs\a.txt; unlocked, the two swap. An item whose lock state changed thus
        // replaces its former entry.
        const CString locked = path + u".zovid";
        CString drop = path;
        if (item.isPasswordLocked) shown = locked;
        else drop = locked;
        bool existed = false;
        CNode* node = ObtainNode(drive, shown, &existed);
        RefreshFromRecord(*node, item);
        refreshShown = existed;
        parentNode->AddRefreshInfo(existed ? RT_MODIFY : RT_ADD, node);
        // Only a node that is there needs dropping.
        if ((dropped = NodeOf(drive, drop))) parentNode->AddRefreshInfo(RT_DELETE, dropped);
        refreshParent = true;
      }
    }
    // These calls wait until the guard is gone. The dropped node is removed only after its
    // RT_DELETE entry was recorded, as the entry is made from the node, and before the parent is
    // refreshed.
    if (refreshShown) drive.RefreshExplorer(shown);
    if (dropped) drive.RemoveNode(dropped->m_ClientPath, 0);
    if (refreshParent) drive.RefreshExplorer(parent);
  }
  // The climb starts one level above the parent: for \A\B\c.txt the parent is \A\B, so \A is tried
  // first. The root is itself looked up before the loop stops at it.
  if (record.action == "restore") {
    // The nearest folder above that the drive knows lists again.
    for (CString above = Parent(parent); !above.IsEmpty(); above = Parent(above)) {
      if (CNode* node = NodeOf(drive, above)) {
        node->AddRefreshInfo(RT_CLEAR, nullptr);
        drive.RefreshExplorer(above);
        break;
      }
      if (above == u"\\") break;
    }
    // The hook is held in a local while it runs, so replacing the hooks from another thread cannot
    // pull it away.
    if (auto hook = GetNotifyMountHooks().refreshRecycle) hook(record.auxName, 5000);
  }
  if (record.auxNumber != -1 && !IsFolder(record)) {
    if (auto hook = GetNotifyMountHooks().fileAddedNotice) {
      const CString name = ToCString(record.noticeName);
      const CString serverPath = ToCString(record.path);
      // The top name is what precedes the first slash: Docs/x/a.txt gives Docs, and a path without
      // a slash is used whole. The slash put in front for GetFileName gives such a path a
      // separator too.
      const int slash = serverPath.Find(u'/');
      hook(name, ToCString(MaskText(record.noticeName)), slash < 0 ? serverPath : serverPath.Left(slash),
           OrbCommon::GetFileName(u"/" + serverPath));
    }
  }
}

void NotifyMountMoveMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString oldPath = SourceClientPath(record);
  const CString newPath = ClientPath(record);
  m_pServerManager->ClearPathIds(oldPath, 0);
  SetIDToPath(*m_pServerManager, newPath, IsFolder(record), ToCString(record.moveResourceKey));
  const CString oldParent = Parent(oldPath);
  // Both nodes are looked up before anything is renamed or removed, because oldNode is the source
  // of the new node's data further down.
  CNode* oldParentNode = NodeOf(drive, oldParent);
  CNode* oldNode = NodeOf(drive, oldPath);

  if (OrbCommon::IsEqualNoCase(oldPath, newPath)) {
    // A case-only rename: the node keeps its key and takes the new name.
    if (oldNode) oldNode->SetClientPath(newPath);
    bool refresh = false;
    if (oldParentNode) {
      OrbCommon::CLockGuard guard(&oldParentNode->m_ListLock);
      if (oldParentNode->m_pList && oldNode) {
        oldParentNode->AddRefreshInfo(RT_MODIFY, oldNode);
        refresh = true;
      }
    }
    if (refresh) drive.RefreshExplorer(oldParent);
    drive.UpdateSharingRecords(oldPath, newPath, 1);
    drive.UpdateProtectRecords(oldPath, newPath, 1);
    return;
  }

  if (oldParentNode) {
    bool refresh = false;
    {
      OrbCommon::CLockGuard guard(&oldParentNode->m_ListLock);
      if (oldParentNode->m_pList && oldNode) {
        oldParentNode->AddRefreshInfo(RT_DELETE, oldNode);
        refresh = true;
      }
    }
    if (refresh) drive.RefreshExplorer(oldParent);
  }
  const CString newParent = Parent(newPath);
  if (CNode* newParentNode = NodeOf(drive, newParent); newParentNode && newParentNode->IsExplored()) {
    CResourceObject item;
    // A node at the old path supplies the data for the new one, so a listing is needed only when
    // there is none.
    const bool listed = oldNode ? false : ListItem(*m_pServerManager, newPath, item);
    bool refresh = false;
    {
      OrbCommon::CLockGuard guard(&newParentNode->m_ListLock);
      if (newParentNode->m_pList) {
        CNode* newNode = nullptr;
        if (oldNode) {
          // The map lock is taken inside the folder's list lock and held over lookup and insert,
          // so no other thread using that lock can add a node at newPath in between. Code needing
          // both locks must keep this order, or two threads could wait on each other.
          OrbCommon::CLockGuard mapGuard(drive.m_NodeMap.Lock());
          newNode = drive.m_NodeMap.Lookup(newPath);
          if (newNode) {
            newNode->Assign(oldNode);
          } else {
            newNode = new CNode(newPath, oldNode);
            drive.m_NodeMap.SetAt(newPath, newNode);
          }
          newNode->m_ReadOnly = oldNode->m_ReadOnly;
        } else if (!listed) {
          newParentNode->AddRefreshInfo(RT_CLEAR, nullptr);
          return;
        } else {
          newNode = ObtainNode(drive, newPath);
          RefreshFromRecord(*newNode, item);
        }
        newParentNode->AddRefreshInfo(RT_ADD, newNode);
        refresh = true;
      }
    }
    if (refresh) drive.RefreshExplorer(newParent);
  }
  // The old node may go only now, since the new one was copied from it. The removal and both
  // record updates do not depend on either parent having a node.
  drive.RemoveNode(oldPath, 0);
  drive.UpdateSharingRecords(oldPath, newPath, 1);
  drive.UpdateProtectRecords(oldPath, newPath, 1);
}

void NotifyMountDeleteMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString path = ClientPath(record);
  const CString parent = Parent(path);
  m_pServerManager->ClearPathIds(path, 1);
  if (CNode* parentNode = NodeOf(drive, parent)) {
    bool refresh = false;
    {
      OrbCommon::CLockGuard guard(&parentNode->m_ListLock);
      if (CNode* node = NodeOf(drive, path); node && parentNode->m_pList) {
        // The entry is made from the node, so it has to be recorded before RemoveNode takes the
        // node out of the drive.
        parentNode->AddRefreshInfo(RT_DELETE, node);
        refresh = true;
      }
    }
    if (refresh) drive.RefreshExplorer(parent);
  }
  // Outside the parent check on purpose of coverage: a node under this path is removed even when
  // its parent is unknown or has no list.
  drive.RemoveNode(path, 0);
  if (auto hook = GetNotifyMountHooks().refreshRecycle) hook(record.auxName, 5000);
}

// The source path is the one given the record's resourceKey, while the client path loses its ids
// and its node. If the source's parent is not explored, nothing changes, the id cache included.
void NotifyMountChangeResourceKeyMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString source = SourceClientPath(record);
  const CString path = ClientPath(record);
  const CString parent = Parent(source);
  CNode* parentNode = NodeOf(drive, parent);
  if (!parentNode || !parentNode->IsExplored()) return;
  SetIDToPath(*m_pServerManager, source, IsFolder(record), ToCString(record.resourceKey));
  m_pServerManager->ClearPathIds(path, 1);
  CResourceObject item;
  const bool listed = ListItem(*m_pServerManager, source, item);
  CNode* replaced = nullptr;
  bool refresh = false;
  {
    OrbCommon::CLockGuard guard(&parentNode->m_ListLock);
    if (!parentNode->m_pList) return;
    if (!listed) {
      parentNode->AddRefreshInfo(RT_CLEAR, nullptr);
      return;
    }
    bool existed = false;
    CNode* node = ObtainNode(drive, source, &existed);
    RefreshFromRecord(*node, item);
    parentNode->AddRefreshInfo(existed ? RT_MODIFY : RT_ADD, node);
    // If both paths lead to one node, that node was just refreshed and must not be deleted;
    // replaced then returns to null, which also skips RemoveNode below.
    if ((replaced = NodeOf(drive, path)) && replaced != node) parentNode->AddRefreshInfo(RT_DELETE, replaced);
    else replaced = nullptr;
    refresh = true;
  }
  if (replaced) drive.RemoveNode(path, 0);
  if (refresh) drive.RefreshExplorer(parent);
}

// Only a node the drive already has is brought up to date; none is made, and a failed listing
// leaves it as it was. The parent gets a refresh without an entry of its own, as no item joins or
// leaves it.
void NotifyMountFilelinkMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString path = ClientPath(record);
  CNode* node = NodeOf(drive, path);
  if (!node) return;
  CResourceObject item;
  if (!ListItem(*m_pServerManager, path, item)) return;
  RefreshFromRecord(*node, item);
  const CString parent = Parent(path);
  if (NodeOf(drive, parent)) drive.RefreshExplorer(parent);
}
