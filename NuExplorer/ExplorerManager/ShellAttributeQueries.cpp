// The context-menu and overlay extensions' packets: the right-click
// snapshot, the chosen command, and the attribute queries.
#include <cstdlib>

#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"

namespace {

constexpr std::uint32_t kFolderNodeKind = 2;
constexpr std::int32_t kRoleAdmin = 1;
constexpr std::int32_t kPermissionWrite = 2;

// Fields 1 to 14 and 20 to 23 from a node's company-drive data; field 21
// only for the context menu.
void FillFromNodeData(ShellItemAttribute& a, const CNode& node, const CKelmoDriveNodeData& d, bool withFileRequest) {
  // Works on a record that may already hold defaults; fields not assigned here, such as those
  // taken from the root, keep their values.
  a.m_bFolder = node.m_Type == kFolderNodeKind ? 1 : 0;
  a.m_bShared = d.m_bShared;
  a.m_bSharedFolderArea = d.m_strDriveType == u"SHARED_FOLDER" ? 1 : 0;
  a.m_bShareRoot = d.m_bShareRoot;
  a.m_bHasPermission = d.m_bHasPermission;
  a.m_bHasLink = d.m_bHasLink;
  // This value, like the other NodeValue fields and NodeText3, is not taken from the node but set
  // to a fixed zero or empty text.
  a.m_nNodeValue4 = 0;
  a.m_nNodeValue5 = 0;
  a.m_bLocked = d.m_bLocked;
  a.m_bMalware = d.m_bMalware;
  a.m_nNodeValue8 = 0;
  a.m_bReadOnly = node.m_ReadOnly;
  a.m_strFileType = d.m_strFileType;
  a.m_strNodeText3.Empty();
  a.m_bCanShareLink = d.m_bCanShareLink;
  // The overlay query passes false, so there the field keeps the value the record was constructed
  // with.
  if (withFileRequest) a.m_bHasFileRequest = d.m_bHasFileRequest;
  a.m_bCanMakeFileRequest = d.m_bCanMakeFileRequest;
  a.m_strPermissionType = d.m_strPermissionType;
}

// Fields 15 to 19 from the root record of the item's share drive,
// collaborative drive or shared folder.
void FillFromRoot(ShellItemAttribute& a, const CRootInfo& root) {
  // The location is copied for every kind of root. Below, each kind fills only the fields it has:
  // a shared folder sets m_bWritable but neither m_bAdministrator nor m_bUseLink.
  a.m_nResourceLocation = root.m_nResourceLocation;
  if (auto* share = dynamic_cast<const ShareDriveRootInfo*>(&root)) {
    a.m_bAdministrator = share->m_nRole == kRoleAdmin ? 1 : 0;
    a.m_bUseLink = share->m_bUseLink;
    a.m_bWritable = share->m_nPermission == kPermissionWrite ? 1 : 0;
  } else if (auto* room = dynamic_cast<const MessageFolderRootInfo*>(&root)) {
    a.m_bAdministrator = room->m_nRole == kRoleAdmin ? 1 : 0;
    a.m_bUseLink = room->m_bUseLink;
    // The drive keeps the room type in the permission slot.
    a.m_nCollaborativeType = room->m_nPermission;
  } else if (auto* folder = dynamic_cast<const SharedFolderRootInfo*>(&root)) {
    a.m_bWritable = folder->m_nPermission == kPermissionWrite ? 1 : 0;
  }
}

// The in-drive path of a query: without the drive letter and colon.
CString InDrivePath(const CString& path) { return path.GetLength() < 2 ? CString() : path.Mid(2); }

void SendRecord(OrbPipe::OrbPipeServer& server, OrbPipe::OverlappedSession* session, UINT32 command,
                ShellItemAttribute& record) {
  CMemFile file(1024);
  CArchive out(&file, CArchive::store, 4096);
  record.Serialize(out);
  // Close flushes the archive's 4096-byte buffer into the file; without it the length read next
  // could miss the end of the record.
  out.Close();
  // Taken before Detach, which leaves the file empty and passes ownership of the buffer to this
  // function, hence the free below.
  const auto length = static_cast<UINT32>(file.GetLength());
  BYTE* bytes = file.Detach();
  server.Send(session, bytes, length, command);
  std::free(bytes);
}

}  // namespace

// Reads the verb and takes one of three paths: send the snapshot, store a chosen command, or
// answer an attribute query. A read that fails throws CArchiveException, which OrbPipeCallBack
// catches.
void CExplorerManager::HandleContextMenuPacket(UINT32 command, OrbPipe::OverlappedSession* session, CArchive& ar) {
  INT32 magic = 0;
  CString verb;
  ar >> magic >> verb;
  if (verb == ShellMessage::kContextMenuRightClick) {
    UINT length = 0;
    BYTE* packet = m_ExplorerInformation.MakePacket(ShellMessage::kContextMenuSet, &length);
    // When no packet could be made, the client gets no reply. A packet that was made belongs to
    // the caller and is freed after sending.
    if (packet) {
      m_PipeServer.Send(session, packet, length, command);
      std::free(packet);
    }
    return;
  }
  if (verb == ShellMessage::kContextMenuInvokeCommand) {
    {
      OrbCommon::CLockGuard guard(&m_ContextMenuLock);
      // If the load throws, the guard still releases the lock and the receiver below is not
      // called, so it is not told of a half-read command.
      m_ContextMenuResult.Serialize(ar);
    }
    std::shared_ptr<const ExplorerManagerReceivers> receivers;
    {
      std::lock_guard<std::mutex> guard(m_ReceiversLock);
      receivers = m_pReceivers;
    }
    // Both locks are released by now, so the receiver can take m_ContextMenuLock itself to read
    // the stored result.
    if (receivers->contextMenuCommand) receivers->contextMenuCommand();
    return;
  }
  if (verb != ShellMessage::kContextMenuQueryAttribute) return;
  CString path;
  ar >> path;
  // The drive letter and colon are cut, then the trailing backslashes: "X:\Team\" becomes "\Team",
  // and "X:\" becomes the empty path.
  CString query = InDrivePath(path);
  while (!query.IsEmpty() && query[query.GetLength() - 1] == u'\\') query.Truncate(query.GetLength() - 1);
  // The record is sent whatever the lookups find; for an unknown path or another kind of drive the
  // client receives it as constructed.
  ShellItemAttribute record;
  CDriveHold drive = ActiveDrive();
  if (drive && drive->m_dwDriveKind == kDriveKindKelmo) {
    if (CNode* node = drive->m_NodeMap.Lookup(query)) {
      if (auto* data = dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData)) {
        FillFromNodeData(record, *node, *data, true);
        // The root is searched with the item's own path, and only once its node and company-drive
        // data are found.
        if (std::shared_ptr<CRootInfo> root = drive->m_RootInfoMap.FindByPath(query)) FillFromRoot(record, *root);
      } else if (OrbCommon::g_logOutputFlags) {
        OrbCommon::WriteLog(u"ContextMenu", u"Node: %p, Path: %s has null node data", static_cast<void*>(node),
                            node->m_ClientPath.GetString());
      }
    }
  }
  SendRecord(m_PipeServer, session, command, record);
}

void CExplorerManager::HandleOverlayPacket(UINT32 command, std::u16string_view sessionName,
                                           OrbPipe::OverlappedSession* session, CArchive& ar) {
  INT32 magic = 0;
  ar >> magic;
  // A packet whose number is not above the minimum is dropped before its verb is read.
  if (magic <= ShellMessage::kMinimumMagic) return;
  CString verb;
  ar >> verb;
  if (verb == ShellMessage::kOverlayIconStart) {
    // The client's name doubles as the name of the pipe it serves: a start from "OverlayIcon_3"
    // opens a new connection to pipe "OverlayIcon_3" and sends the state there, not over this
    // session.
    SendOverlayIconRefresh(*this, CString(std::u16string(sessionName)));
    return;
  }
  if (verb != ShellMessage::kOverlayIconQueryAttribute) return;
  CString path;
  ar >> path;
  const CString query = InDrivePath(path);
  ShellItemAttribute record;
  CDriveHold drive = ActiveDrive();
  // Trailing backslashes stay on here, so "X:\" gives "\"; that drive root is not looked up and is
  // answered with the record as constructed.
  if (query != u"\\" && drive && drive->m_dwDriveKind == kDriveKindKelmo) {
    if (CNode* node = drive->m_NodeMap.Lookup(query))
      if (auto* data = dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData))
        FillFromNodeData(record, *node, *data, false);
  }
  SendRecord(m_PipeServer, session, command, record);
}
