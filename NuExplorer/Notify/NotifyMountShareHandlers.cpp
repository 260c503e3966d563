// The handlers of shares, shared folders, protected items, group drives and
// the share notices. What reaches the company drive's own queries (shared
// folder lookup, root re-reads) does nothing on another service's drive.
#include <initializer_list>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"
#include "NuExplorer/Notify/NotifyMountSteps.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/Grapheme.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ResourceString.h"
#include "controls/OrbTheme.h"
#include "Platform/Sync/Wait.h"

using namespace MountSteps;

namespace {

bool IsFolder(const NotifyData& record) { return record.resourceType == u"folder"; }
CString ToCString(const std::u16string& text) { return CString(text.c_str(), static_cast<int>(text.size())); }

// The type of the node's data decides which pair of flags is set. Null data or data of another
// type fails both casts, and the node stays as it is.
void SetShareFlags(CNode& node, std::int32_t on) {
  if (auto* data = dynamic_cast<CKelmoDriveNodeData*>(node.m_pNodeData)) {
    data->m_bShared = on;
    data->m_bShareRoot = on;
  } else if (auto* data = dynamic_cast<CQuilletNodeData*>(node.m_pNodeData)) {
    data->m_bMemberShare = on;
    data->m_bShareRoot = on;
  }
}

// The last component of the share message's folder, without its trailing "/".
CString MessageFolderName(const NotifyData& record) {
  // For "a/b/" the trailing slash goes first, then the text after the last remaining slash is "b".
  // Text without a slash is returned whole, and text of slashes alone comes out empty.
  CString text = ToCString(record.shareMessage);
  while (!text.IsEmpty() && text[text.GetLength() - 1] == u'/') text.Truncate(text.GetLength() - 1);
  const int slash = text.ReverseFind(u'/');
  return slash < 0 ? text : text.Mid(slash + 1);
}

// Each "%s" in turn takes the next argument; the text is never read as a
// format, so a "%" in an argument or a resource stays as it is.
CString FillPlaceholders(const CString& text, std::initializer_list<CString> arguments) {
  // The search resumes in the template after each placeholder, never in the output. "%s in %s"
  // with "a%s" and "b" gives "a%s in b". Surplus arguments are dropped, and surplus placeholders
  // stay in the text.
  CString out;
  int from = 0;
  for (const CString& argument : arguments) {
    const int at = text.Find(u"%s", from);
    if (at < 0) break;
    out += text.Mid(from, at - from) + argument;
    from = at + 2;
  }
  return out + text.Mid(from);
}

}  // namespace

void NotifyMountAddSharingMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  if (!IsFolder(record)) return;
  CDrive& drive = *m_pDrive;
  const CString path = record.GetMyDrivePath();
  CNode* node = ObtainNode(drive, path);
  CResourceObject item;
  // A failed listing ends the handler before the sharing record, the wait and the refresh, so no
  // share is recorded for a folder that could not be listed.
  if (!ListItem(*m_pServerManager, path, item)) return;
  RefreshFromRecord(*node, item);
  // An empty old path with a new one enters a record; the cancel handler passes them the other way
  // round to take it out.
  drive.UpdateSharingRecords(CString(), path, 0);
  // The server shows the share to listings a moment after it announces it.
  Sleep(1000);
  const CString parent = Parent(path);
  if (NodeOf(drive, parent)) drive.RefreshExplorer(parent);
}

void NotifyMountCancelSharingMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString path = ClientPath(record);
  if (IsFolder(record)) {
    drive.UpdateSharingRecords(path, CString(), 0);
    SharedItemRecord left;
    // The lookup must follow the update: the folder icon goes only if no sharing record is left
    // for the path after this one was taken out.
    if (!drive.m_SharingMap.Lookup(path, left)) drive.RemoveFolderIcon(path);
  }
  // The record and icon were settled above without needing a node; only the refresh of the item
  // itself depends on one.
  CNode* node = NodeOf(drive, path);
  if (!node) return;
  CResourceObject item;
  if (!ListItem(*m_pServerManager, path, item)) return;
  RefreshFromRecord(*node, item);
  drive.RefreshExplorer(path);
}

void NotifyMountSharedMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  // A user who is not the owner sees the folder among the collaborative drive's folders, while the
  // owner sees it under My Drive. The two sides therefore use different paths, and the first one
  // returns before the owner's part.
  if (record.userIdNo != record.ownerId) {
    const CString folder = record.GetCollaborativeDrivePath();
    const CString parent = Parent(folder);
    CNode* parentNode = NodeOf(drive, parent);
    if (record.action == "add_shared") {
      KelmoDriveServerManager* company = CompanyManager(m_pServerManager);
      if (!parentNode || !company) return;
      CResourceObjectList list;
      // The lookup must yield exactly one folder; with none or several it is unclear which to
      // show, so nothing is added. The node's path then comes from the listing, not from the
      // record.
      if (!company->GetSharedFolderListInfo(record.resourceLocation, ToCString(record.resourceKey), list) ||
          list.GetCount() != 1)
        return;
      CNode* node = ObtainNode(drive, list[0]->path);
      RefreshFromRecord(*node, *list[0]);
      parentNode->AddRefreshInfo(RT_ADD, node);
      drive.RefreshExplorer(parent);
    } else if (record.action == "cancel_shared") {
      if (CNode* node = NodeOf(drive, folder)) {
        // The delete entry is made from the node and so precedes RemoveNode.
        if (parentNode) parentNode->AddRefreshInfo(RT_DELETE, node);
        drive.RemoveNode(folder, 0);
      }
      // Runs even when the folder had no node, so the cached root does not outlast the share. It
      // also precedes the parent's refresh, which could otherwise meet the old root.
      drive.m_RootInfoMap.RemoveByRootId(ToCString(record.folderId));
      if (parentNode) drive.RefreshExplorer(parent);
    } else if (parentNode) {
      drive.RefreshExplorer(parent);
    }
    return;
  }
  const CString folder = record.GetMyDrivePath();
  const CString parent = Parent(folder);
  CNode* parentNode = NodeOf(drive, parent);
  // With the parent not explored, the owner's side stops before ObtainNode, so no node is made for
  // a folder that is not on view.
  if (!parentNode || !parentNode->IsExplored()) return;
  CNode* node = ObtainNode(drive, folder);
  // A node may carry no data yet, and then there are no flags to set.
  if (node->m_pNodeData) SetShareFlags(*node, record.action == "add_shared" ? 1 : 0);
  // The cache is reset before both refreshes, so what they set off does not draw on the folder's
  // former state.
  drive.ResetCache(folder);
  drive.RefreshExplorer(parent);
  drive.RefreshExplorer(folder);
}

void NotifyMountFavoriteMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  const CString path = ClientPath(record);
  // As with sharing records, the empty side tells the direction: an empty old path enters the
  // protect record, an empty new path removes it. This happens whether or not the drive has a node
  // for the item.
  if (record.action == "addprotect")
    drive.UpdateProtectRecords(CString(), path, 0);
  else
    drive.UpdateProtectRecords(path, CString(), 0);
  CNode* node = NodeOf(drive, path);
  if (!node) return;
  CResourceObject item;
  if (!ListItem(*m_pServerManager, path, item)) return;
  RefreshFromRecord(*node, item);
  const CString parent = Parent(path);
  if (NodeOf(drive, parent)) drive.RefreshExplorer(parent);
}

// The shared-with-me view belongs to the personal storage's drive (the
// refresh does nothing on another); the company drive lists shared folders
// as roots instead.
void NotifyMountUpdateOwnershipMessageHandler::HandleNotifyMessage(const NotifyData&) {
  m_pDrive->RefreshSharedFolder(0);
}
void NotifyMountAutoAcceptMessageHandler::HandleNotifyMessage(const NotifyData&) { m_pDrive->RefreshSharedFolder(0); }
// The action stays in the factory's table with a handler that does nothing, so a share_proposal is
// not logged as unknown.
void NotifyMountShareProposalMessageHandler::HandleNotifyMessage(const NotifyData&) {}

void NotifyMountShareMessageReplyMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  // An unset hook counts as permission; only a hook that returns false stops the notice.
  if (auto allowed = GetNotifyMountHooks().noticesAllowed; allowed && !allowed()) return;
  // For the owner the folder's name is taken from the share message's folder text, for others from
  // the record's client path.
  const CString folderName = record.userIdNo != record.ownerId
                                 ? OrbCommon::GetLastPathComponent(ClientPath(record))
                                 : MessageFolderName(record);
  // Names are cut by grapheme, so a composed character is not split, and before they are filled
  // in, so the sentence around them stays whole.
  const CString sender = OrbCommon::TruncateByGraphemes(ToCString(record.shareSender));
  const CString receiver = OrbCommon::TruncateByGraphemes(ToCString(record.shareReceiver));
  const CString folder = OrbCommon::TruncateByGraphemes(folderName);
  CString text;
  // The placeholders carry no positions, so the argument order must follow the wording of each
  // language. Resource 1834 takes sender, receiver, folder in English but sender, folder, receiver
  // otherwise; a new translation has to fit one of these orders.
  if (record.action == "share_message") {
    text = FillPlaceholders(OrbCommon::GetResourceStringOr(1836, u"%s님이 \"%s\" 폴더에 새글을남겼습니다."),
                            {sender, folder});
  } else if (LanguageOfUILanguageId(GetUILanguageId()) == ExplorerLanguage::English) {
    text = FillPlaceholders(
        OrbCommon::GetResourceStringOr(
            1834, u"A comment has been left by %s in a new post created by %s, who is connected to \"%s\" folder."),
        {sender, receiver, folder});
  } else {
    text = FillPlaceholders(
        OrbCommon::GetResourceStringOr(1834, u"%s님이 \"%s\" 폴더에 달린 %s님이 작성한 새글에 댓글을 남겼습니다."),
        {sender, folder, receiver});
  }
  GetDriveHost().ShowChangeBalloon(text);
}

void NotifyMountUpdateGroupMessageHandler::HandleNotifyMessage(const NotifyData& record) {
  CDrive& drive = *m_pDrive;
  // Only "update_group" concerns the message root and kind 3; the other actions sent here, such as
  // "shared_root_rename", concern the collaborative drive root and kind 2.
  const bool message = record.action == "update_group";
  const CString root(message ? LocalizedRootNames.MessagePath : LocalizedRootNames.CollaborativeDrivePath);
  CNode* rootNode = NodeOf(drive, root);
  if (!rootNode) return;
  // The cached roots of this kind go first, then the clear entry, then the refresh, so the new
  // listing does not find the old roots. Without a root node the handler has already returned and
  // the cache is kept.
  drive.m_RootInfoMap.RemoveByKind(message ? 3 : 2);
  rootNode->AddRefreshInfo(RT_CLEAR, nullptr);
  drive.RefreshExplorer(root);
}
