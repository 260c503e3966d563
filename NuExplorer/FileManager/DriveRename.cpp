// Renaming and moving items on the server, and editors' saves by rename.
// A destination that exists is first renamed aside in its folder, so a
// failed move can give it back; once the move succeeded the aside item is
// deleted.
#include <ctime>

#include "NuCommon/LocalizedRootNames.h"
#include "NuCommon/RootPathTests.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/EditSaveRules.h"
#include "NuExplorer/FileManager/EventAnswer.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/APIParameter.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"

namespace {

const char16_t kTag[] = u"CbFsRenameOrMoveFile";
// A rename-or-move record counts for a file created here longer ago, and
// lasts as long.
constexpr DWORD kEditSaveWindow = 60000;

CString ParentOf(const CString& path) {
  CString parent = OrbCommon::GetParentPath(path, u"\\");
  return parent.IsEmpty() ? CString(u"\\") : parent;
}

CString NameOf(const CString& path) { return path.Mid(path.ReverseFind(u'\\') + 1); }

// "[RM_YYYYMMDD_HHMMSS]name" beside the item.
CString AsidePath(const CString& path) {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  CString stamp;
  stamp.Format(u"[RM_%04d%02d%02d_%02d%02d%02d]", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
               local.tm_hour, local.tm_min, local.tm_sec);
  return OrbCommon::CombinePath(ParentOf(path), stamp + NameOf(path), u"\\");
}

}  // namespace

INT CDrive::RenameFailure(const CString& from, const CString& to) {
  const std::uint32_t error = GetServerLastError();
  switch (error) {
    case 1003:
    case 100009:
      OrbCommon::WriteLog(u"Error", u"Disk Over Capacity : %d", error);
      GetDriveHost().PostMessageDlgRequest(u"alert_local_capacity_exceed");
      return ERROR_ACCESS_DENIED;
    case 1058:
      OrbCommon::WriteLog(u"CBFSError", u"FromPath: %s, ToPath: %s, Error: %d(Locked File), %s in %s %d",
                          from.GetString(), to.GetString(), error, ORB_LOG_WHERE);
      GetDriveHost().ShowChangeBalloon(OrbCommon::GetResourceStringOr(
          1801, u"\uC554\uD638\uD654 \uD30C\uC77C\uC774 \uD3EC\uD568\uB41C \uACBD\uC6B0 \uC0AD\uC81C \uB610\uB294 "
                u"\uC774\uB3D9\uD560 \uC218 \uC5C6\uC2B5\uB2C8\uB2E4."));
      return ERROR_ACCESS_DENIED;
    case 1083:
      GetDriveHost().ShowChangeBalloon(OrbCommon::GetResourceStringOr(
          1109, u"\uC790\uB3D9 \uC62C\uB9AC\uAE30 \uD3F4\uB354\uB294 \uC774\uB3D9\uD560 \uC218 "
                u"\uC5C6\uC2B5\uB2C8\uB2E4."));
      return ERROR_ACCESS_DENIED;
    case 4023:
    case 4033:
      OrbCommon::WriteLog(u"Error", u"Write permission needed : %d", error);
      ShowAlert(23);
      return ERROR_ACCESS_DENIED;
    case 4025: {
      const CString parent = ParentOf(from);
      if (OrbCommon::IsSamePath(parent, LocalizedRootNames.CollaborativeDrivePath) ||
          OrbCommon::IsSamePath(parent, LocalizedRootNames.MessagePath)) {
        GetDriveHost().PostMessageDlgRequest(u"ALERT_ROOT_FOLDER");
        return ERROR_NOT_SUPPORTED;
      }
      GetDriveHost().PostMessageDlgRequest(u"error_external_limit");
      return ERROR_ACCESS_DENIED;
    }
    case 100017:
      OrbCommon::WriteLog(u"Error", u"Shared Folder Over Capacity : %d", error);
      return ERROR_ACCESS_DENIED;
    default:
      OrbCommon::WriteLog(u"CBFSError", u"FromPath: %s, ToPath: %s, Error: %d, %s in %s %d", from.GetString(),
                          to.GetString(), error, ORB_LOG_WHERE);
      return ERROR_ACCESS_DENIED;
  }
}

// The destination's node from one depth-0 listing of it, entered in the
// index; null when the server does not describe it.
CNode* CDrive::ReadNodeFromServer(const CString& path, bool folder) {
  CResourceObjectList records;
  if (!m_pServerManager || !m_pServerManager->PROPFIND(path, records, 0, nullptr) || records.GetCount() != 1) {
    OrbCommon::WriteLog(u"CBFSError", u"\t%s - File Not Found!, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    return nullptr;
  }
  OrbCommon::CLockGuard guard(m_NodeMap.Lock());
  CNode* node = m_NodeMap.Lookup(path);
  if (!node) {
    node = new CNode(path, this);
    {
      OrbCommon::CLockGuard info(&node->m_InfoLock);
      node->m_Type = folder ? NT_FOLDER : NT_FILE;
    }
    m_NodeMap.SetAt(path, node);
  }
  node->SetFlag(NF_DELETED, false);
  node->SetServerFileInfo(records[0]);
  return node;
}

INT CDrive::FireRenameOrMoveFile(CBFSRenameOrMoveFileEventParams* e) {
  OrbCommon::CScopeTimer timer(kTag, u"CDrive::FireRenameOrMoveFile");
  const CString from(e->FileName ? e->FileName : u"");
  const CString to(e->NewFileName ? e->NewFileName : u"");
  OrbCommon::WriteLog(kTag, u"\tPath: %s, New Path: %s", from.GetString(), to.GetString());
  CNode* source = static_cast<CNode*>(e->FileContext);
  if (!source) source = m_NodeMap.Lookup(from);
  if (!source || !m_pServerManager) {
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", from.GetString(), ORB_LOG_WHERE);
    return Answer(e, kErrorInternal);
  }
  if (IsUnderClassifyingFolder(from) || IsUnderClassifyingFolder(to)) {
    ShowAlert(27);
    return Answer(e, ERROR_NOT_SUPPORTED);
  }
  const bool fromLocked = IsLockedPath(from);
  const bool toLocked = IsLockedPath(to);
  if (fromLocked || toLocked) {
    OrbCommon::WriteLog(kTag, u"FromPath: %s -> ToPath: %s, FromPath is locked: %d, ToPath is locked: %d",
                        from.GetString(), to.GetString(), fromLocked ? 1 : 0, toLocked ? 1 : 0);
    ShowAlert(26);
    return Answer(e, ERROR_NOT_SUPPORTED);
  }
  const int access = m_pServerManager->GetAccessState(from);
  if ((access != 0 && access != 4) || NuUtility::IsRootAutorunInf(to) || IsReadOnlyPath(to)) {
    OrbCommon::WriteLog(kTag, u"FromPath: %s -> ToPath: %s, ToPath is readonly", from.GetString(), to.GetString());
    ShowAlert(23);
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", from.GetString(), ORB_LOG_WHERE);
    return Answer(e, ERROR_ACCESS_DENIED);
  }

  const bool folder = source->m_Type == NT_FOLDER;
  const bool caseOnly = OrbCommon::IsSamePath(from, to);
  const CString fromParent = ParentOf(from);
  const CString toParent = ParentOf(to);

  // An editor's save replays on the server as copies, so that the document
  // keeps its server item: the backup rename copies the document, the
  // rename of the new file onto the document's name completes it.
  const CString owner = OrbCommon::DevicePathToDosPath(CString(GetOriginatorProcessName().c_str()));
  const bool completing = !folder && m_EditSaveManager.Find(owner, to) != nullptr;
  const bool pattern = !folder && !completing && !caseOnly && OrbCommon::IsSamePath(fromParent, toParent) &&
                       IsEditorBackupRename(owner, from, to);
  const bool editorSave = completing || pattern;

  // An existing destination goes aside first; it is deleted only once the
  // source took its place.
  CNode* replaced = caseOnly || completing ? nullptr : m_NodeMap.Lookup(to);
  if (replaced == source) replaced = nullptr;
  CString aside;
  bool purgeAside = false;
  if (replaced) {
    aside = AsidePath(to);
    purgeAside = replaced->m_Type != NT_FOLDER && replaced->GetFileSize() == 0;
    int copied = 0;
    if (!m_pServerManager->MOVE(to, aside, &copied, nullptr)) {
      OrbCommon::WriteLog(u"CBFSError", u"Cannot move %s aside, %s in %s %d", to.GetString(), ORB_LOG_WHERE);
      return Answer(e, RenameFailure(from, to));
    }
    // The node leaves the index now: its removal also forgets the path's
    // server id, which the change below sets anew.
    if (CNode* parent = m_NodeMap.Lookup(toParent)) parent->AddRefreshInfo(RT_DELETE, replaced);
    RemoveNode(to, 0);
  }

  int copied = 0;
  const int changed =
      editorSave ? m_pServerManager->COPY(from, to, nullptr) : m_pServerManager->MOVE(from, to, &copied, nullptr);
  if (!changed) {
    const std::uint32_t error = GetServerLastError();
    const CString message = GetServerLastErrorMessage();
    if (replaced && !m_pServerManager->MOVE(aside, to, nullptr, nullptr))
      OrbCommon::WriteLog(u"CBFSError", u"Cannot give %s back its name, %s in %s %d", aside.GetString(),
                          ORB_LOG_WHERE);
    SetServerLastError(error);
    SetServerLastErrorMessage(message);
    return Answer(e, RenameFailure(from, to));
  }
  if (replaced) {
    CDeleteParameter parameter;
    parameter.purge = purgeAside ? 1 : 0;
    if (!m_pServerManager->Delete(aside, m_dwDriveKind == kDriveKindKelmo ? &parameter : nullptr))
      OrbCommon::WriteLog(u"CBFSError", u"Cannot delete %s, %s in %s %d", aside.GetString(), ORB_LOG_WHERE);
  }

  CNode* parent = m_NodeMap.Lookup(fromParent);
  if (editorSave) {
    FinishEditorSave(source, from, to, owner, completing);
    if (parent && replaced) parent->AddRefreshInfo(RT_OVERWRITE, nullptr);
  } else if (caseOnly) {
    OrbCommon::CLockGuard info(&source->m_InfoLock);
    source->m_ClientPath = to;
  } else if (!copied) {
    // Renamed or moved within its root: the same server item.
    CNode* moved = GetOrCreateNode(to, source, nullptr);
    moved->SetFlag(NF_DELETED, false);
    if (!folder && !IsExplorerOrRobocopy(owner) && GetTickCount() - source->m_CreateTick > kEditSaveWindow) {
      OrbCommon::WriteLog(u"EditSave", u"EM_RENAME_OR_MOVE - Path: %s, Owner: %s", from.GetString(),
                          owner.GetString());
      moved->m_FileManager.SetEditSave(EM_RENAME_OR_MOVE, owner, from);
    }
    if (parent) parent->AddRefreshInfo(RT_DELETE, source);
    RemoveNode(from, 0);
    if (parent && replaced) parent->AddRefreshInfo(RT_OVERWRITE, nullptr);
    if (CNode* target = m_NodeMap.Lookup(toParent)) target->AddRefreshInfo(RT_ADD, moved);
  } else if (CNode* made = ReadNodeFromServer(to, folder)) {
    // Copied into another root: the source stays.
    if (CNode* target = m_NodeMap.Lookup(toParent)) target->AddRefreshInfo(RT_ADD, made);
  } else {
    // A node the server does not describe after the change is left to the
    // next lookup, which reads it from the server.
    ResetCache(toParent);
  }
  if (!caseOnly) {
    RefreshExplorer(fromParent);
    if (!OrbCommon::IsSamePath(fromParent, toParent)) RefreshExplorer(toParent);
  }
  OrbCommon::WriteLog(kTag, u"\tSuccess!");
  if (folder) {
    m_FolderList.Queue(from);
    m_FolderList.Queue(to);
  }
  return Answer(e, 0);
}

// The server copied the source to the destination. The destination's node
// shows the copy; a backup keeps the record that connects the save's steps
// and the document stays hidden under its name, while a completed save
// deletes the editor's new file.
void CDrive::FinishEditorSave(CNode* source, const CString& from, const CString& to, const CString& owner,
                              bool completing) {
  const CString sourceId = source->m_ID;
  CNode* target = ReadNodeFromServer(to, false);
  if (!target) ResetCache(ParentOf(to));
  if (target && !completing) {
    OrbCommon::WriteLog(u"EditSave", u"EM_SPECIFIC_CHANGE - Path: %s, Owner: %s", from.GetString(),
                        owner.GetString());
    target->m_FileManager.SetEditSave(EM_SPECIFIC_CHANGE, owner, from);
  }
  if (target && !sourceId.IsEmpty() && sourceId != target->m_ID) m_CacheFileManager.Copy(sourceId, target->m_ID);
  if (completing) {
    CDeleteParameter parameter;
    parameter.purge = 1;
    if (!m_pServerManager->Delete(from, m_dwDriveKind == kDriveKindKelmo ? &parameter : nullptr))
      OrbCommon::WriteLog(u"CBFSError", u"Cannot delete %s, %s in %s %d", from.GetString(), ORB_LOG_WHERE);
  }
  if (CNode* parent = m_NodeMap.Lookup(ParentOf(from))) parent->AddRefreshInfo(RT_DELETE, source);
  if (completing) {
    RemoveNode(from, 0);
    if (!sourceId.IsEmpty()) m_CacheFileManager.Remove(sourceId);
  } else {
    source->SetFlag(NF_DELETED, true);
    source->ReleaseAll();
  }
  if (target)
    if (CNode* parent = m_NodeMap.Lookup(ParentOf(to))) parent->AddRefreshInfo(RT_ADD, target);
}
