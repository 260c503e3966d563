// The end of a written file: its last cleanup (the flush of the close that
// the application waits for) settles the upload, so the application's
// close reports what the server said; its last close lets the cache file
// go, to the drive's registry after an upload, to "Backup Files" when the
// bytes did not reach the server.
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/PartialUploadSession.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/Tick.h"

namespace {

// Used only to pick the log channel: this error while the network is down is logged as a warning.
constexpr DWORD kConnectionLost = 64;
constexpr DWORD kRoundPause = 256;
constexpr int kRounds = 8;
// Only rounds 1 to 4 may retry a transient error silently, so the pauses add up to 4 x 256 = 1024
// ms at most.
constexpr int kPausedRounds = 4;
const char16_t kCleanupTag[] = u"CbFsCleanupFile";
const char16_t kCloseTag[] = u"CbFsCloseFile";

bool IsTransient(DWORD error) { return (error >= 500 && error <= 599) || error == 1058 || error == 100001; }

// For a file that is new, these errors drop the node at once, without asking the server to delete
// anything.
bool DropsNode(DWORD error) { return error == 4005 || error == 4029 || error == 4048; }

// The path is taken by value because Replace changes it. With no separator ReverseFind gives -1,
// so Mid starts at 0 and the whole string is the name.
CString FileNameOf(CString path) {
  path.Replace(u'/', u'\\');
  return path.Mid(path.ReverseFind(u'\\') + 1);
}

}  // namespace

// Turns an upload error into the code the cleanup reports to the application. Codes not listed
// become kErrorInternal, whereas NotifyWriteError falls back to ERROR_ACCESS_DENIED for a failed
// write.
INT CDrive::UploadResultCode(DWORD error) {
  switch (error) {
    case 0: return 0;
    case 1003:
    case 100009: return ERROR_DISK_FULL;
    case 1022:
    case 4011:
    case kErrorFileTooLarge: return kErrorFileTooLarge;
    case 4005: return kErrorQuotaExceeded;
    case 4023:
    case 4033:
    case 4048: return ERROR_ACCESS_DENIED;
    default: return kErrorInternal;
  }
}

// The result steers the retry loop in SettleUpload: true means the matter is closed and the rounds
// end, false means another round may follow. closeRound is true from that loop and false from
// NotifyWriteError, and some errors are told in just one of the two.
bool CDrive::ShowUploadNotice(CNode* node, DWORD error, bool closeRound) {
  CDriveHost& host = GetDriveHost();
  switch (error) {
    case 1003:
    case 100009: host.PostMessageDlgRequest(u"alert_local_capacity_exceed"); return true;
    case 1011:
    case 100004:
    case 100006:
      if (!closeRound) return false;
      host.PostMessageDlgRequest(u"alert_virtual_wrong_path");
      return true;
    // The reverse of the case above: told at the write, while at the close it returns false and
    // the rounds go on.
    case 100007:
      if (closeRound) return false;
      host.PostMessageDlgRequest(u"alert_virtual_wrong_path");
      return true;
    case 4005: host.PostMessageDlgRequest(u"alert_upload_limit_capa"); return true;
    case 4029:
      if (!closeRound) return false;
      host.ShowCommonDlgEx(10, host.GetLocalString(u"alert_title_malware"));
      return true;
    case 4033:
      if (!closeRound) return false;
      ShowAlert(23);
      return true;
    case 4048: {
      const CString extension = node->GetExtension();
      CString sub;
      sub.Format(host.GetLocalString(u"IDS_DOWNLOAD_LIMIT_FILE_EXT_SUB").GetString(), extension.GetString());
      CString text;
      text.Format(u"%s\n%s", host.GetLocalString(u"IDS_SYNCFAILED4UPLOADLIMITEDFILE").GetString(), sub.GetString());
      host.ShowRestrictExtensionsToast(text, extension);
      return true;
    }
    case 100010: host.PostMessageDlgRequest(u"alert_virtual_networks_disconnect"); return true;
    case kErrorFileTooLarge: return true;  // a generated file too large to keep
    default: return false;
  }
}

// Tells the user about a failed write and gives the code for the writer. No path returns 0, not
// even for error 0, so it is for failures only.
INT CDrive::NotifyWriteError(CNode* node, DWORD error) {
  CDriveHost& host = GetDriveHost();
  switch (error) {
    case 1003:
    case 100009:
      OrbCommon::WriteLog(u"Error", u"Disk Over Capacity : %d", static_cast<int>(error));
      host.PostMessageDlgRequest(u"alert_local_capacity_exceed");
      return ERROR_DISK_FULL;
    case 1022:
    case 4011: {
      OrbCommon::WriteLog(u"Error", u"File Size Over Capacity : %d", static_cast<int>(error));
      CString text = host.GetLocalString(u"upload_file_oversize");
      CString gigabytes;
      // Whole gigabytes, rounded down: a limit of 5368709120 bytes shows as 5, one and a half
      // gigabytes as 1. Without a server manager it shows 0.
      gigabytes.Format(u"%lld",
                       static_cast<long long>(m_pServerManager ? m_pServerManager->GetUploadSizeLimit() / 1073741824 : 0));
      text.Replace(u"{{ size }}", gigabytes);
      host.ShowCommonDlgEx(7, text);
      return kErrorFileTooLarge;
    }
    case 4005: host.PostMessageDlgRequest(u"alert_upload_limit_capa"); return kErrorQuotaExceeded;
    case 4048:
      // Refused, not taken: the writer must not believe the bytes are kept.
      OrbCommon::WriteLog(u"Warn", u"Unsupported Media Type for write file: %s", node->m_ClientPath.GetString());
      ShowUploadNotice(node, error, false);
      return ERROR_ACCESS_DENIED;
    // closeRound must be false here, since ShowUploadNotice shows nothing for this error
    // otherwise.
    case 100007: ShowUploadNotice(node, error, false); return ERROR_ACCESS_DENIED;
    case 100010:
      OrbCommon::WriteLog(u"Error", u"Overwriting fails : %d", static_cast<int>(error));
      host.PostMessageDlgRequest(u"alert_virtual_networks_disconnect");
      return ERROR_ACCESS_DENIED;
    default: return ERROR_ACCESS_DENIED;
  }
}

// Brings the node back in line with the server after a failed upload. A file pending deletion or a
// drive being unmounted is left alone. SettleUpload and its callers go on using the node
// afterwards, so they rely on DropNode leaving the object alive.
void CDrive::AbandonUpload(CNode* node, DWORD error, bool deleting) {
  CFileManager& local = node->m_FileManager;
  if (deleting || m_bUnmounting) return;
  if (DropsNode(error) && local.m_NewFile) {
    DropNode(node);
    return;
  }
  // Only an item that this file's own creation put on the server goes: an
  // older version of the file stays as it was.
  if (local.m_NewFile && error != 100010 && m_pServerManager &&
      m_pServerManager->Delete(local.m_ClientPath, nullptr)) {
    DropNode(node);
    return;
  }
  RefreshFromServer(node);
}

// Only an answer of exactly one record is taken over; otherwise the node keeps its old data.
// Explorer is refreshed in both cases.
void CDrive::RefreshFromServer(CNode* node) {
  CResourceObjectList records;
  if (m_pServerManager && m_pServerManager->PROPFIND(node->m_ClientPath, records, 0, nullptr) &&
      records.GetCount() == 1)
    node->SetServerFileInfo(records[0]);
  RefreshExplorer(node->m_ClientPath);
}

void CDrive::KeepUnsentBytes(CNode* node) {
  CFileManager& local = node->m_FileManager;
  const CString name = FileNameOf(node->m_ClientPath);
  // Read before Close, which ends the use of the cache file. An empty file has nothing to keep, so
  // it gets no toast.
  const bool kept = local.m_FileSize > 0;
  local.Close(TRUE);
  if (kept) {
    CString text = GetDriveHost().GetLocalString(u"NOTI_BACKUP_FILE");
    text += u"\n" + name;
    GetDriveHost().ShowToast(9, text, false);
  }
}

// Brings the upload of an open cache file to an end and returns the code for the application. An
// error left by an earlier write ends it at once; otherwise a finished UM_BASIC upload is accepted
// as it is, and the rest goes through the retry rounds. Each exit passes through settle, so
// m_Settled tells the cleanup and the close which way the bytes went.
INT CDrive::SettleUpload(CNode* node, bool deleting) {
  CFileManager& local = node->m_FileManager;
  const CString uploadPath = local.m_ClientPath;
  auto settle = [&](std::int32_t how, INT code) {
    local.m_Settled = how;
    return code;
  };

  if (DWORD error = local.m_LastError) {
    const bool offline = error == kConnectionLost && !NetworkLibrary::IsNetworkAvailableCached();
    OrbCommon::WriteLog(offline ? u"CBFSWarn" : u"CBFSError", u"Path: %s, Uploading Error: %d, %s",
                        node->m_ClientPath.GetString(), static_cast<int>(error), uploadPath.GetString());
    // The write that failed told its notice already.
    AbandonUpload(node, error, deleting);
    return settle(kSettledFailed, UploadResultCode(error));
  }
  if (GetDriveHost().IsProgramExiting()) return settle(kSettledFailed, kErrorInternal);

  bool uploaded = false;
  // Three outcomes, with sizes given as estimated, uploaded and file: 100, 100, 100 is complete;
  // 100, 100, 120 means the file outgrew the estimate and is sent again as a whole; 100, 40 means
  // the transfer stopped short, so its session is cancelled first.
  if (local.m_UploadMode == UM_BASIC) {
    if (local.m_EstimatedSize == local.m_UploadedSize && local.m_UploadedSize == local.m_FileSize) {
      OrbCommon::WriteLog(kCloseTag, u"\tUpload Complete! UM_BASIC Elapsed: %d",
                          static_cast<int>(local.m_LastWriteTick - local.m_CreateTick));
      uploaded = true;
    } else if (local.m_EstimatedSize == local.m_UploadedSize) {
      OrbCommon::WriteLog(kCloseTag, u"\tChange UM_CLOSE Estimate:%I64d, FileSize:%I64d", local.m_EstimatedSize,
                          local.m_FileSize);
      // The value -1 stands for "the server does not have these bytes". It keeps the size check in
      // the rounds from passing, and makes the cleanup or close settle again even when m_Settled
      // says uploaded.
      local.m_UploadedSize = -1;
    } else {
      OrbCommon::WriteLog(kCloseTag, u"\tChange UM_CLOSE Estimate:%I64d, CompleteSize:%I64d", local.m_EstimatedSize,
                          local.m_UploadedSize);
      if (local.m_pPartialUploadSession) {
        local.m_pPartialUploadSession->Cancel();
        delete local.m_pPartialUploadSession;
        local.m_pPartialUploadSession = nullptr;
      }
      local.m_UploadedSize = -1;
      if (deleting && (m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo))
        node->SetFlag(NF_TO_DELETE, true);
    }
  } else if (local.m_UploadMode != UM_NONE && local.m_UploadMode != UM_CLOSE) {
    return settle(kSettledUploaded, 0);
  }

  if (!uploaded) {
    // The tick count wraps after about 49.7 days; the unsigned subtraction still gives the right
    // elapsed time.
    const DWORD start = GetTickCount();
    DWORD error = 0;
    for (int round = 1; !uploaded; ++round) {
      // Tested at the start of each round, so an unmount that begins during a pause or an upload
      // stops the next try.
      if (m_bUnmounting) {
        OrbCommon::WriteLog(kCloseTag, u"\tUpload Canceled: Drive is unmounting!");
        if (GetDriveHost().CanShowToasts())
          GetDriveHost().ShowToast(9, GetDriveHost().GetLocalString(u"NOTI_DISABLE_MOUNT"), false);
        return settle(kSettledFailed, kErrorInternal);
      }
      // A file about to be deleted is not worth sending. It is settled as uploaded so that the
      // close does not make a backup of it.
      if (deleting) {
        OrbCommon::WriteLog(kCloseTag, u"Will be deleted. - Path: %s", node->m_ClientPath.GetString());
        if (IsOfficeLockFile(node->m_ClientPath)) node->SetFlag(NF_TO_DELETE, true);
        return settle(kSettledUploaded, 0);
      }
      // While m_FillLimit is not 0 the local file is not ready to send: OverWriteFile is called
      // for it, and if the limit remains, the round skips the upload and counts as kFillFailed.
      if (local.m_FillLimit != 0) local.OverWriteFile();
      // The server already has as many bytes as the file holds, so there is nothing to send. Two
      // sizes of 0 pass here as well.
      if (local.m_FillLimit == 0 && local.m_UploadedSize != -1 && local.m_UploadedSize == local.m_FileSize) {
        uploaded = true;
        break;
      }
      if (local.m_FillLimit == 0 && UploadFileOnThreadPool(node)) {
        uploaded = true;
        break;
      }
      error = local.m_FillLimit != 0 ? kFillFailed : local.m_LastError;
      OrbCommon::WriteLog(u"Error", u"\tPUT Error: %d, Path: %s, Round: %d, %s in %s %d", static_cast<int>(error),
                          uploadPath.GetString(), round, ORB_LOG_WHERE);
      // A transient error in rounds 1 to 4 only waits. If it lasts, rounds 5 to 7 post the
      // try-again message and round 8 posts the disconnect notice and gives up. An error that is
      // neither transient nor known to ShowUploadNotice posts the message from round 1.
      if (round <= kPausedRounds && IsTransient(error)) {
        Sleep(kRoundPause);
        continue;
      }
      OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", node->m_ClientPath.GetString(), ORB_LOG_WHERE);
      if (ShowUploadNotice(node, error, true)) break;
      if (round >= kRounds) {
        GetDriveHost().PostMessageDlgRequest(u"alert_virtual_networks_disconnect");
        break;
      }
      // The next round starts by itself; no answer from the user is read.
      CString text = GetDriveHost().GetLocalString(u"ALERT_ERROR_UPLOAD_TRYAGAIN");
      text.Replace(u"%s", uploadPath);
      GetDriveHost().PostMessageDlgRequest(text);
    }
    if (!uploaded) {
      // Kept so that a later cleanup of a file settled as failed can work out the same result
      // code.
      local.m_LastError = error;
      AbandonUpload(node, error, deleting);
      return settle(kSettledFailed, UploadResultCode(error));
    }
    OrbCommon::WriteLog(kCloseTag, u"\tUpload Complete! UM_CLOSE Elapsed: %d", static_cast<int>(GetTickCount() - start));
  }
  {
    // The inner block lets go of m_InfoLock before the server calls below, so readers of the
    // node's data do not wait for the network.
    OrbCommon::CLockGuard info(&node->m_InfoLock);
    node->m_ItemSize = static_cast<ULONGLONG>(local.m_FileSize);
  }
  // Replaces a -1 left from above; otherwise the close would take the file as written again and
  // upload it once more.
  local.m_UploadedSize = local.m_FileSize;
  local.m_LastError = 0;
  if (!deleting && !m_bUnmounting && (m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo) &&
      m_pServerManager) {
    const ULONGLONG modified = node->m_ModifyTimeToSet;
    // A time of 0 means none was asked for. The node takes the time only when the server accepted
    // it, so the two do not drift apart.
    if (modified && m_pServerManager->SetModifyTime(uploadPath, Platform::FileTimeFromUInt64(modified), nullptr)) {
      OrbCommon::CLockGuard info(&node->m_InfoLock);
      node->m_LastWriteTime = modified;
    }
    CResourceObjectList records;
    // Asked after the time was set, so that the record can carry it. If the request fails, the
    // upload still counts and the path is still recorded.
    if (m_pServerManager->PROPFIND(node->m_ClientPath, records, 0, nullptr) && records.GetCount() == 1)
      node->SetServerFileInfo(records[0]);
    m_UploadRecordList.Insert(uploadPath);
  }
  // From here on the item exists on the server in a good version, so a later failed upload must
  // not let AbandonUpload delete it.
  local.m_NewFile = 0;
  return settle(kSettledUploaded, 0);
}

INT CDrive::FireCleanupFile(CBFSCleanupFileEventParams* e) {
  OrbCommon::CScopeTimer timer(kCleanupTag, u"CDrive::FireCleanupFile");
  const CString path(e->FileName ? e->FileName : u"");
  auto* node = static_cast<CNode*>(e->FileContext);
  OrbCommon::WriteLog(kCleanupTag, u"\tPath: %s, HandleInfo: %p", path.GetString(), e->HandleInfo);
  INT code = 0;
  if (node) {
    OrbCommon::WriteLog(kCleanupTag, u"\tRefCount:%d", node->m_OpenCount.load());
    // The last handle's cleanup: the close the application waits for.
    const bool last = node->m_CleanupCount.fetch_sub(1) == 1;
    CFileManager& local = node->m_FileManager;
    if (last && local.m_hFile != INVALID_HANDLE_VALUE) {
      // Settles a file that was not settled yet, or was written again after an upload. One that
      // already failed is not tried again; its stored error is reported once more.
      if (local.m_Settled == kSettledNone || (local.m_Settled == kSettledUploaded && local.m_UploadedSize == -1))
        code = SettleUpload(node, false);
      else if (local.m_Settled == kSettledFailed)
        code = UploadResultCode(local.m_LastError);
      // The bytes that did not reach the server are safe before the
      // application's close returns.
      if (local.m_Settled == kSettledFailed) KeepUnsentBytes(node);
      OrbCommon::WriteLog(kCleanupTag, u"ReleaseUnusedFiles: %s", path.GetString());
      ReleaseUnusedFiles();
    }
  }
  e->ResultCode = code;
  return code;
}

// Reports 0 whatever happens, since the upload's result belongs to the cleanup. What is left is to
// settle what the cleanup did not, release the cache file and detach the node from the handle.
INT CDrive::FireCloseFile(CBFSCloseFileEventParams* e) {
  OrbCommon::CScopeTimer timer(kCloseTag, u"CDrive::FireCloseFile");
  const CString path(e->FileName ? e->FileName : u"");
  auto* node = static_cast<CNode*>(e->FileContext);
  OrbCommon::WriteLog(kCloseTag, u"\tPath: %s, HandleInfo: %p, WillBeDeleted: %d", path.GetString(), e->HandleInfo,
                      e->PendingDeletion);
  e->ResultCode = 0;
  if (!node) return 0;
  OrbCommon::WriteLog(kCloseTag, u"\tRefCount:%d", node->m_OpenCount.load());
  CFileManager& local = node->m_FileManager;
  // The count is lowered only at the end, so 1 here means this is the last open handle.
  if (node->m_OpenCount == 1 && local.m_hFile != INVALID_HANDLE_VALUE) {
    // A close without its cleanup (a handle cut off at the unmount), or
    // written again after it.
    if (local.m_Settled == kSettledNone || (local.m_Settled == kSettledUploaded && local.m_UploadedSize == -1))
      SettleUpload(node, e->PendingDeletion != FALSE);
    // Tested anew because SettleUpload may just have changed it. Failed bytes go to the backup;
    // otherwise the cache file is closed without one.
    if (local.m_Settled == kSettledFailed)
      KeepUnsentBytes(node);
    else
      local.Close(FALSE);
  }
  if (node->m_OpenCount == 1) {
    node->ClearAllPendingSession();
    // With a deletion pending, the snapshot owner and FileContext stay as they are.
    if (!e->PendingDeletion) {
      node->SetSnapshotOwner(CString(), FALSE);
      OrbCommon::WriteLog(kCloseTag, u"\tRefCount 0 - \tPath: %s", path.GetString());
      e->FileContext = nullptr;
    }
  }
  // Must stay after the checks above, which count this handle as still open.
  node->m_OpenCount.fetch_sub(1);
  return 0;
}
