// Deleting items: whether an item may go, and the deletion itself, which
// reaches the server unless it is a step of an editor's save, the item
// lies in a folder whose deletion is in progress or it never reached the
// server. The handle keeps its node: its
// close releases it, and a removed node is freed once nothing holds it.
#include "NuCommon/LocalizedRootNames.h"
#include "NuCommon/RootPathTests.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/EditSaveRules.h"
#include "NuExplorer/FileManager/EventAnswer.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/ServerManager/APIParameter.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Tick.h"

namespace {

constexpr std::uint32_t kNoServerId = 100006;
constexpr std::uint32_t kNetworkFailed = 8;
constexpr std::uint32_t kLockDeleteLimit = 4049;
// A rename-or-move record is the start of a save for this long.
constexpr DWORD kEditSaveWindow = 60000;
// A document deleted this soon after a file beside it was uploaded.
constexpr DWORD kRecentUpload = 3000;

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

CString ParentOf(const CString& path) {
  CString parent = OrbCommon::GetParentPath(path, u"\\");
  return parent.IsEmpty() ? CString(u"\\") : parent;
}

// Files an editor leaves empty, and Excel's temporary file of a new sheet,
// are removed for good; everything else goes to the trash.
bool PurgesOnDelete(CNode* node) {
  const CString extension = node->GetExtension().MakeLower();
  const ULONGLONG size = node->GetFileSize();
  if ((extension == u"docx" || extension == u"xlsx" || extension == u"pptx") && size == 0) return true;
  if (extension != u"tmp") return false;
  if (size == 0) return true;
  const CString name = node->m_ClientPath.Mid(node->m_ClientPath.ReverseFind(u'\\') + 1);
  return name.Find(u"\uC0C8 Microsoft Excel \uC6CC\uD06C\uC2DC\uD2B8") == 0 && name.Find(u".xlsx~") > 0;
}

}  // namespace

INT CDrive::FireCanFileBeDeleted(CBFSCanFileBeDeletedEventParams* e) {
  const char16_t* tag = u"CbFsCanFileBeDeleted";
  OrbCommon::CScopeTimer timer(tag, u"CDrive::FireCanFileBeDeleted");
  const CString path(e->FileName ? e->FileName : u"\\");
  const CString parent = ParentOf(path);
  auto refuse = [&]() {
    e->CanBeDeleted = FALSE;
    RefreshExplorer(parent);
    return Answer(e, 0);
  };
  if (m_dwDriveKind == kDriveKindQuillet) {
    if (IsFixedRootFolderPath(path) || NuUtility::IsAutoUploadFolder(path) || IsSharedWithMeChildPath(path)) {
      OrbCommon::WriteLog(tag, u"%s - False", path.GetString());
      return refuse();
    }
    if (IsUnderClassifyingFolder(path)) {
      ShowAlert(27);
      return refuse();
    }
  } else if (m_dwDriveKind == kDriveKindKelmo && IsFixedRootFolderPath(path)) {
    OrbCommon::WriteLog(tag, u"%s - False, VirtualFolder", path.GetString());
    ShowAlert(22);
    return refuse();
  }
  if (IsLockedPath(path)) {
    OrbCommon::WriteLog(tag, u"%s - False, Locked", path.GetString());
    ShowAlert(26);
    return refuse();
  }
  if (IsReadOnlyPath(path)) {
    OrbCommon::WriteLog(tag, u"%s - False, Readonly", path.GetString());
    ShowAlert(23);
    return refuse();
  }
  const CString process = OrbCommon::DevicePathToDosPath(CString(GetOriginatorProcessName().c_str()));
  OrbCommon::WriteLog(tag, u"%s - True, Process: %s, HandleInfo:%p,", path.GetString(), process.GetString(),
                      e->HandleInfo);
  e->CanBeDeleted = TRUE;
  return Answer(e, 0);
}

// The image editor deletes its document once it uploaded the new one
// beside it: the server keeps the document, which the new file's rename
// onto its name then completes.
bool CDrive::KeepsPhotoshopDocument(CNode* node, const CString& path, const CString& owner) {
  if (m_dwDriveKind != kDriveKindQuillet && m_dwDriveKind != kDriveKindKelmo) return false;
  if (!IsPhotoshopDocumentDelete(owner, path)) return false;
  if (!m_UploadRecordList.FindRecent(ParentOf(path), u"", kRecentUpload)) return false;
  OrbCommon::WriteLog(u"EditSave", u"EM_SPECIFIC_CHANGE - Path: %s, Owner: %s", path.GetString(), owner.GetString());
  node->m_FileManager.SetEditSave(EM_SPECIFIC_CHANGE, owner, path);
  node->SetFlag(NF_DELETED, true);
  node->ReleaseAll();
  if (CNode* parent = m_NodeMap.Lookup(ParentOf(path))) parent->AddRefreshInfo(RT_DELETE, node);
  return true;
}

// The last step of a save whose document an application moved away: the
// document's item takes the new file's content and name, and the new
// file's item goes. False when this delete is not that step or the server
// could not replace, so it goes on as an ordinary delete.
bool CDrive::CompletesSaveByDelete(CNode* node, const CString& path, const CString& owner,
                                   const EditSaveInfo& record) {
  if (record.kind != EM_RENAME_OR_MOVE || !OrbCommon::IsSamePath(record.owner, owner) ||
      GetTickCount() - record.tick >= kEditSaveWindow)
    return false;
  CNode* fresh = m_NodeMap.Lookup(record.homePath);
  if (!fresh || fresh == node || fresh->HasFlag(NF_DELETED)) return false;
  OrbCommon::WriteLog(u"EditSave", u"Path: %s, OriginalPath: %s, Owner: %s", path.GetString(),
                      record.homePath.GetString(), owner.GetString());
  OrbLogger(u"EditSave").Info("EditSave - Owner: {}, Path: {}, OriginalPath: {}", Utf8(owner), Utf8(path),
                              Utf8(record.homePath));
  if (m_dwDriveKind != kDriveKindKelmo || !m_pServerManager) return false;
  const CString documentId = node->m_ID;
  if (!fresh->m_ID.IsEmpty() && !documentId.IsEmpty()) m_CacheFileManager.Copy(fresh->m_ID, documentId);
  if (!m_pServerManager->ReplaceResourceKey(record.homePath, path)) {
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, Error: %d, %s in %s %d", path.GetString(), GetServerLastError(),
                        ORB_LOG_WHERE);
    return false;
  }
  // The server's listing may have given the home path a new node.
  if (CNode* home = m_NodeMap.Lookup(record.homePath)) fresh = home;
  fresh->SetID(documentId);
  auto* from = dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData);
  auto* to = dynamic_cast<CKelmoDriveNodeData*>(fresh->m_pNodeData);
  if (from && to) {
    to->m_bHasLink = from->m_bHasLink;
    to->m_bProtected = from->m_bProtected;
  }
  const bool refresh = m_pServerManager->RefreshAfterChanged(path, u"");
  const CString parentPath = ParentOf(path);
  if (CNode* parent = m_NodeMap.Lookup(parentPath)) parent->AddRefreshInfo(RT_DELETE, node);
  RemoveNode(path, 0);
  if (refresh) RefreshExplorer(parentPath);
  return true;
}

// The items an application deleted inside a folder whose own delete then
// failed: the application saw them go, so each is deleted by itself.
void CDrive::DeleteHiddenItems(const std::vector<CString>& paths) {
  for (const CString& path : paths) {
    CNode* node = m_NodeMap.Lookup(path);
    if (!node || !node->HasFlag(NF_DELETED)) continue;
    CNode* parent = m_NodeMap.Lookup(ParentOf(path));
    if (m_pServerManager->Delete(path, nullptr) || GetServerLastError() == kNoServerId) {
      const CString id = node->m_ID;
      RemoveNode(path, 0);
      if (!id.IsEmpty()) m_CacheFileManager.Remove(id);
    } else {
      OrbCommon::WriteLog(u"CBFSError", u"Path: %s, Error: %d, %s in %s %d", path.GetString(), GetServerLastError(),
                          ORB_LOG_WHERE);
      node->SetFlag(NF_DELETED, false);
      if (parent) parent->AddRefreshInfo(RT_ADD, node);
    }
  }
}

INT CDrive::FireDeleteFile(CBFSDeleteFileEventParams* e) {
  const char16_t* tag = u"CbFsDeleteFile";
  OrbCommon::CScopeTimer timer(tag, u"CDrive::FireDeleteFile");
  const CString path(e->FileName ? e->FileName : u"\\");
  OrbCommon::WriteLog(tag, u"\tPath: %s", path.GetString());
  CNode* node = static_cast<CNode*>(e->FileContext);
  if (!node) {
    OrbCommon::WriteLog(tag, u"\tThere is no file context!");
    node = m_NodeMap.Lookup(path);
  }
  if (!node) {
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    return Answer(e, kErrorInternal);
  }
  const bool folder = node->m_Type == NT_FOLDER;
  const CString parentPath = ParentOf(path);
  EditSaveInfo record;
  const bool hasRecord = !folder && node->m_FileManager.GetEditSave(record);
  if (node->m_Type == NT_FILE) {
    const CString owner = OrbCommon::DevicePathToDosPath(CString(GetOriginatorProcessName().c_str()));
    if (KeepsPhotoshopDocument(node, path, owner)) return Answer(e, 0);
    if (hasRecord && CompletesSaveByDelete(node, path, owner, record)) return Answer(e, 0);
  }

  // Items below a folder whose deletion is in progress go with it; the
  // folder's own delete is sent and takes it off that list once answered.
  if (m_FolderList.Contains(parentPath) && !OrbCommon::IsSamePath(parentPath, u"\\")) {
    OrbCommon::WriteLog(tag, u"\tFake Deleting Success!");
    m_FolderList.MarkDeleted(node);
    return Answer(e, 0);
  }
  if (node->HasFlag(NF_TO_DELETE)) {
    node->SetFlag(NF_TO_DELETE, false);
    if (CNode* parent = m_NodeMap.Lookup(parentPath)) parent->AddRefreshInfo(RT_DELETE, node);
    RemoveNode(path, 0);
    if (IsPowerPointLockFile(path)) {
      const int slash = path.ReverseFind(u'\\');
      const CString document = path.Left(slash + 1) + path.Mid(slash + 3);
      if (CNode* doc = m_NodeMap.Lookup(document)) doc->SetFlag(NF_CACHED, false);
    }
    OrbCommon::WriteLog(tag,
                        u"\tThese files either do not currently exist or will be automatically deleted from the "
                        u"server.");
    return Answer(e, 0);
  }

  CDeleteParameter parameter;
  CDeleteParameter* option = nullptr;
  const bool backup = hasRecord && record.kind == EM_SPECIFIC_CHANGE;
  if (!folder && (m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo) &&
      (backup || PurgesOnDelete(node))) {
    parameter.purge = 1;
    option = &parameter;
  }
  const int deleted = m_pServerManager ? m_pServerManager->Delete(path, option) : 0;
  const std::uint32_t error = deleted ? 0 : GetServerLastError();
  if (folder) {
    m_FolderList.Update(path, true);
    const std::vector<CString> hidden = m_FolderList.TakeHidden(path);
    if (!deleted && error != kNoServerId) DeleteHiddenItems(hidden);
    SetServerLastError(error);
  }
  if (!deleted && error != kNoServerId) {
    if (error == kLockDeleteLimit) {
      OrbCommon::WriteLog(u"CBFSWarn", u"Path: %s, Error: %d, %s in %s %d", path.GetString(), error, ORB_LOG_WHERE);
      GetDriveHost().PostMessageDlgRequest(u"alert_lock_delete_limit");
      RefreshExplorer(parentPath);
    } else {
      OrbCommon::WriteLog(error == kNetworkFailed ? u"CBFSWarn" : u"CBFSError", u"Path: %s, Error: %d, %s in %s %d",
                          path.GetString(), error, ORB_LOG_WHERE);
    }
    return Answer(e, kErrorInternal);
  }
  if (CNode* parent = m_NodeMap.Lookup(parentPath)) {
    parent->AddRefreshInfo(RT_DELETE, node);
    RefreshExplorer(parentPath);
  }
  const CString id = node->m_ID;
  RemoveNode(path, 0);
  if (!id.IsEmpty()) m_CacheFileManager.Remove(id);
  OrbCommon::WriteLog(tag, u"\tReal Deleting Success!");
  return Answer(e, 0);
}
