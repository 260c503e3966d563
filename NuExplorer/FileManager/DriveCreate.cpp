// New files and folders: a folder is made on the server at once; a file
// gets an empty local cache file once the server agreed to a file of that
// name there, and reaches the server when it is closed.
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/EventAnswer.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Tick.h"

namespace {

// Same bit as Win32 FILE_ATTRIBUTE_DIRECTORY; it alone decides whether a create request makes a
// folder or a file.
constexpr INT kAttributeDirectory = 0x10;
// The Win32 share bits for write and delete, so a share mode of 3 (read and write) matches and 1
// (read only) does not.
constexpr INT kShareWriteOrDelete = 0x2 | 0x4;
const char16_t kTag[] = u"CbFsCreateFile";

const char16_t kSharerOutOfSpace[] =
    u"\uACF5\uC720\uC790\uC758 \uC6A9\uB7C9 \uCD08\uACFC\uB85C \uC811\uADFC\uD560 \uC218 "
    u"\uC5C6\uC2B5\uB2C8\uB2E4.\r\n\uACF5\uC720\uC790\uAC00 \uC0AC\uC6A9 \uAC00\uB2A5 \uC6A9\uB7C9\uC744 "
    u"\uCD94\uAC00\uD558\uBA74 \uACF5\uC720 \uBC1B\uC740 \uD3F4\uB354\uB97C \uC815\uC0C1\uC801\uC73C\uB85C "
    u"\uC0AC\uC6A9\uD560 \uC218 \uC788\uC2B5\uB2C8\uB2E4.";

// Turns Unix seconds into a FILETIME value: 11644473600 is the number of seconds from 1601 to
// 1970, and a tick is 100 ns. 0 gives 116444736000000000; a time before 1601 would be negative and
// becomes 0 instead of wrapping to a huge unsigned value.
ULONGLONG FileTimeOfSeconds(INT64 seconds) {
  const INT64 ticks = (seconds + 11644473600LL) * 10000000LL;
  return ticks < 0 ? 0 : static_cast<ULONGLONG>(ticks);
}

}  // namespace

// Runs in a fixed order: permission check, node into the map, server and cache file work, parent
// refresh, and last the node handed to the handle as its file context.
INT CDrive::FireCreateFile(CBFSCreateFileEventParams* e) {
  OrbCommon::CScopeTimer timer(kTag, u"CDrive::FireCreateFile");
  const CString path(e->FileName ? e->FileName : u"");
  OrbCommon::WriteLog(kTag, u"\tPath: %s, Addtribute: %d, ShareMode: %d, FileInfo: %p, HandleInfo: %p",
                      path.GetString(), e->Attributes, e->ShareMode, e->FileInfo, e->HandleInfo);
  // The driver reports a device path; the DOS form is needed for the comparison with Explorer and
  // dllhost below and is also what is stored as the snapshot owner.
  const CString process = OrbCommon::DevicePathToDosPath(CString(GetOriginatorProcessName().c_str()));
  int reason = 0;
  if (!CanModifyPath(path, &reason)) {
    // Reason 22 alerts the user only when Explorer or dllhost asked, so other programs probing
    // such a path are refused with just a log entry. Other nonzero reasons alert whoever asked.
    if (reason == 22) {
      if (OrbCommon::IsSamePath(process, OrbCommon::GetExplorerExePath()) ||
          OrbCommon::IsSamePath(process, OrbCommon::GetDllhostExePath()))
        ShowAlert(22);
      OrbCommon::WriteLog(u"CBFSError", u"Path: %s, Process: %s, Reason: %d, %s in %s %d", path.GetString(),
                          process.GetString(), reason, ORB_LOG_WHERE);
    } else if (reason != 0) {
      ShowAlert(reason);
      OrbCommon::WriteLog(u"CBFSError", u"Path: %s, Reason: %d, %s in %s %d", path.GetString(), reason, ORB_LOG_WHERE);
    }
    return Answer(e, ERROR_NOT_SUPPORTED);
  }

  // An older node of the same name leaves the map first, so the path leads to the new item and not
  // to stale data.
  if (m_NodeMap.Lookup(path)) RemoveNode(path, 0);
  auto* node = new CNode(path, this);
  // Both counts start at one for the handle being created here.
  node->m_OpenCount = 1;
  node->m_CleanupCount = 1;
  // Times come from the server's clock, not the local one. Without a server manager the seconds
  // are 0, which dates the item to the start of 1970.
  const ULONGLONG now = FileTimeOfSeconds(m_pServerManager ? m_pServerManager->GetServerTime(nullptr) : 0);
  const bool folder = (e->Attributes & kAttributeDirectory) != 0;
  {
    OrbCommon::CLockGuard info(&node->m_InfoLock);
    node->m_CreationTime = node->m_LastWriteTime = node->m_LastAccessTime = node->m_ModifyTimeToSet = now;
    node->m_Attributes = static_cast<DWORD>(e->Attributes);
    node->m_Type = folder ? NT_FOLDER : NT_FILE;
    node->m_ItemSize = 0;
  }
  // The node is reachable by other threads from here on, and each failure exit below has to take
  // it out again with RemoveNode, or a name the server refused would stay visible.
  m_NodeMap.SetAt(path, node);
  const CString parentPath = OrbCommon::GetParentPath(path, u"\\");
  auto fail = [&](INT code) {
    RemoveNode(path, 0);
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    return Answer(e, code);
  };

  if (folder) {
    if (!m_pServerManager || !m_pServerManager->MKCOL(path, nullptr)) {
      // Kept in a local so that the alerts below are chosen by the error of this request.
      const std::uint32_t error = GetServerLastError();
      // This hint depends on the path alone, so it can appear together with the alert for the
      // error code below.
      if (OrbCommon::IsSameOrSubPath(path, u"\\NPKI")) {
        CString text;
        text.Format(OrbCommon::GetResourceStringOr(
                        1821, u"[\uD658\uACBD \uC124\uC815] > [\uACF5\uB3D9\uC778\uC99D\uC11C(\uAD6C "
                              u"\uACF5\uC778\uC778\uC99D\uC11C) \uC0AC\uC6A9]\uC744 \uD655\uC778\uD574 "
                              u"\uC8FC\uC138\uC694.")
                        .GetString(),
                    m_strDriveLetter.GetString());
        GetDriveHost().ShowChangeBalloon(text);
      }
      if (error == 4)
        GetDriveHost().ShowChangeBalloon(OrbCommon::GetResourceStringOr(2608, kSharerOutOfSpace));
      else if (error == 4023 || error == 4033)
        ShowAlert(23);
      return fail(ERROR_ACCESS_DENIED);
    }
    {
      CResourceObjectList records;
      // Depth 0 asks for the folder itself, so anything but exactly one record counts as not
      // described. The request runs before the list lock is taken, so nobody waits on that lock
      // for the network.
      const bool described = m_pServerManager->PROPFIND(path, records, 0, nullptr) && records.GetCount() == 1;
      OrbCommon::CLockGuard guard(&node->m_ListLock);
      node->m_pList = new CObList(10);
      if (described) {
        node->SetServerFileInfo(records[0]);
      } else {
        OrbCommon::WriteLog(u"CBFSError", u"Failed to query new folder properties, Path: %s, %s in %s %d",
                            path.GetString(), ORB_LOG_WHERE);
        // The folder already exists on the server at this point, so a failed query doesn't fail
        // the create; the node just starts with reset data.
        node->ResetNodeData(this);
      }
    }
    // A parent that isn't in the map has nothing to update, and the create still succeeds.
    if (CNode* parent = m_NodeMap.Lookup(parentPath)) {
      parent->AddRefreshInfo(RT_ADD, node);
      RefreshExplorer(parentPath);
    }
    OrbCommon::WriteLog(kTag, u"\tFolder is created!");
  } else {
    CFileManager& local = node->m_FileManager;
    local.Close(FALSE);
    if (!local.CreateFile(path)) {
      OrbCommon::WriteLog(kTag, u"\tCreateFile fails!");
      return fail(kErrorInternal);
    }
    // The pointer is cleared before the calls below, so none of them can reach the freed data.
    delete node->m_pNodeData;
    node->m_pNodeData = nullptr;
    node->ReleaseChildren();
    node->ResetNodeData(this);
    if (!local.SetFileSize(0)) {
      OrbCommon::WriteLog(kTag, u"\tSetFileSize fails!");
      // The cache file is closed before the failure path removes the node that owns it.
      local.Close(FALSE);
      return fail(kErrorInternal);
    }
    // A folder with a setting, or the desktop.ini inside one, skips the server check. If "\docs"
    // has a setting, "\docs\desktop.ini" is let through, which is how the shell's write started by
    // _SetFolderIconOnThread gets past.
    if ((m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo) && !HasFolderSetting(path)) {
      const CString name = path.Mid(path.ReverseFind(u'\\') + 1);
      if (!m_pServerManager || !m_pServerManager->CheckUpload(parentPath, name, 0, nullptr)) {
        const std::uint32_t error = GetServerLastError();
        INT code = ERROR_ACCESS_DENIED;
        switch (error) {
          case 1003: GetDriveHost().PostMessageDlgRequest(u"alert_local_capacity_exceed"); break;
          case 1042:
            // fetch_or returns the flags as they were before, so the toast appears only for the
            // call that first sets the bit, even when two creates fail at once.
            if (!(m_nRunOnceFlags.fetch_or(kRunOncePathLength) & kRunOncePathLength)) {
              GetDriveHost().ShowToast(7, GetDriveHost().GetLocalString(u"alert_server_err_path_length"), false);
            }
            break;
          case 4023:
          case 4033: ShowAlert(23); break;
          // The one refusal that answers with a different code; the others keep
          // ERROR_ACCESS_DENIED.
          case 4025:
            GetDriveHost().PostMessageDlgRequest(u"error_external_limit");
            code = ERROR_NOT_SUPPORTED;
            break;
          default: break;
        }
        OrbCommon::WriteLog(error == 100008 ? u"CBFSWarn" : u"CBFSError",
                            u"CheckUpload fails(%d). Path: %s, Process: %s, %s in %s %d", static_cast<int>(error),
                            path.GetString(), process.GetString(), ORB_LOG_WHERE);
        local.Close(FALSE);
        RemoveNode(path, 0);
        return Answer(e, code);
      }
    }
    if (CNode* parent = m_NodeMap.Lookup(parentPath)) {
      parent->AddRefreshInfo(RT_ADD, node);
      RefreshExplorer(parentPath);
    }
    // Marked as new only after the checks above have passed, so a refused file never carries the
    // mark.
    local.m_NewFile = 1;
    node->m_CreateTick = GetTickCount();
    OrbCommon::WriteLog(kTag, u"\tEmpty File is Created! Path: %s, Tick: %d", path.GetString(),
                        static_cast<int>(node->m_CreateTick));
    if (IsPowerPointLockFile(path)) PrecacheDocument(path);
    // The node has been in the map during the server call, so another open may have raised the
    // count; the creator is recorded as owner only while it is still the sole opener.
    if (node->m_OpenCount == 1) {
      node->SetSnapshotOwner(process, (e->ShareMode & kShareWriteOrDelete) ? TRUE : FALSE);
      OrbCommon::WriteLog(kTag, u"\tOwner: %s", process.GetString());
    }
  }
  // Later events get the node back through this pointer; FireDeleteFile, for one, casts it to
  // CNode and looks up the path only when it is null.
  e->FileContext = node;
  return Answer(e, 0);
}

// Called when PowerPoint creates its lock file: downloads the document beside it into the cache,
// unless a copy is already there. It returns early when the document has no node or is not a file.
void CDrive::PrecacheDocument(const CString& lockPath) {
  // "~$deck.pptx" locks "deck.pptx" of the same folder.
  const CString folder = OrbCommon::GetParentPath(lockPath, u"\\");
  const CString name = lockPath.Mid(lockPath.ReverseFind(u'\\') + 1);
  CNode* document = m_NodeMap.Lookup(OrbCommon::CombinePath(folder, name.Mid(2), u"\\"));
  if (!document || document->m_Type != NT_FILE || !m_pServerManager) return;
  const DWORD cacheTime = CacheFileLifetime(CString());
  if (!document->m_ID.IsEmpty() && m_CacheFileManager.GetCacheFile(document->m_ID)) {
    // Looking it up renewed its last use.
    document->SetFlag(NF_CACHED, true);
    return;
  }
  {
    // Held through the whole download, so whoever takes this lock waits until the copy is stored
    // or dropped. m_Precaching is 1 for the same span.
    OrbCommon::CLockGuard guard(&document->m_PrecacheLock);
    document->m_Precaching = 1;
    CString temp;
    HANDLE file = CreateCacheFileIn(m_pServerManager->m_strWorkFolder, &temp);
    if (file != INVALID_HANDLE_VALUE) {
      // Only the name is needed from here on, since GET writes to the file by its path.
      CloseHandle(file);
      const bool fetched = m_pServerManager->GET(document->m_ClientPath, temp, 0, 9223372036854775807LL) != 0;
      const INT64 size = ::GetFileSizeByPath(temp);
      // A short download must not enter the cache: 1000 bytes received for a 1024 byte document
      // are deleted. The test for a negative size comes before the cast, which would turn -1 into
      // a huge number.
      if (fetched && size >= 0 && static_cast<ULONGLONG>(size) == document->GetFileSize() && !document->m_ID.IsEmpty()) {
        document->ReleaseChildren();
        m_CacheFileManager.Insert(document->m_ID, temp, size, document->GetLastWriteTime(), cacheTime);
        OrbCommon::WriteLog(kTag, u"\tMS Office file cache was created for the first time. Path: %s",
                            document->m_ClientPath.GetString());
      } else {
        DeleteFileW(temp);
      }
    }
    document->m_Precaching = 0;
  }
  document->SetFlag(NF_CACHED, true);
}
