// Deleting items: whether an item may go, and the deletion itself, which
// reaches the server unless the item lies in a folder whose deletion is in
// progress or never reached the server. The handle keeps its node: its
// close releases it, and a removed node is freed once nothing holds it.
#include "NuCommon/LocalizedRootNames.h"
#include "NuCommon/RootPathTests.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/EventAnswer.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/APIParameter.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"

namespace {

constexpr std::uint32_t kNoServerId = 100006;
constexpr std::uint32_t kNetworkFailed = 8;
constexpr std::uint32_t kLockDeleteLimit = 4049;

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
  if (!folder && (m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo) && PurgesOnDelete(node)) {
    parameter.purge = 1;
    option = &parameter;
  }
  const int deleted = m_pServerManager ? m_pServerManager->Delete(path, option) : 0;
  if (folder) m_FolderList.Update(path, true);
  if (!deleted && GetServerLastError() != kNoServerId) {
    const std::uint32_t error = GetServerLastError();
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
