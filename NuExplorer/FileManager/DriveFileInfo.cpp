/*
 * Answers the drive's callbacks for reading a file's details and for changing its size, times and
 * attributes. Details come from the node map, and a path unknown there is asked from the server
 * once and then added as a node. Size changes go to a local file, which is created on first need,
 * while times and attributes change only the node. The read-only flag is worked out when details
 * are read, and the size callback relies on it later. Node fields are read and written in groups
 * under m_InfoLock.
 */
#include <algorithm>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileTime.h"

namespace {

constexpr DWORD kAttributeReadOnly = 0x1;
constexpr DWORD kAttributeDirectory = 0x10;
const char16_t kInfoTag[] = u"CbFsGetFileInfo";

// Cuts a file time down to a full second by taking off the remainder: with ten million ticks to
// the second, 25,000,001 becomes 20,000,000.
INT64 WholeSeconds(INT64 fileTime) {
  return fileTime - fileTime % static_cast<INT64>(Platform::kFileTimeTicksPerSecond);
}

// Copies the name into the kit's buffer: 87 without one, 122 when it does
// not fit (length 0), else 0.
INT CopyName(const CString& name, LPWSTR buffer, INT& length) {
  if (!buffer) return ERROR_INVALID_PARAMETER;
  if (name.IsEmpty()) {
    // With a capacity of 0 there is no room even for the terminator, so the buffer is left alone.
    if (length > 0) buffer[0] = 0;
    length = 0;
    return 0;
  }
  // The terminator is not counted: a name of 8 fits a capacity of 8 and is then stored without
  // one.
  if (length < name.GetLength()) {
    length = 0;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::copy(name.GetString(), name.GetString() + name.GetLength(), buffer);
  if (length > name.GetLength()) buffer[name.GetLength()] = 0;
  length = name.GetLength();
  return 0;
}

}  // namespace

// Lookup, creation and insertion happen under one hold of the map's lock, so a path cannot get two
// nodes. When a node is already there the record is ignored.
CNode* CDrive::FindOrAddServerNode(const CString& path, const CResourceObject& record) {
  OrbCommon::CLockGuard guard(m_NodeMap.Lock());
  // Another thread may have added the node meanwhile: its node stays.
  if (CNode* node = m_NodeMap.Lookup(path)) return node;
  auto* node = new CNode(path, this);
  // The details are filled in before the node enters the map, so it is not found there half made.
  node->SetServerFileInfo(&record);
  m_NodeMap.SetAt(path, node);
  return node;
}

INT CDrive::FireGetFileInfo(CBFSGetFileInfoEventParams* e) {
  OrbCommon::CScopeTimer timer(kInfoTag, u"CDrive::FireGetFileInfo");
  const CString path(e->FileName ? e->FileName : u"\\");
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kInfoTag, u"\tPath: %s", path.GetString());
  CNode* node = m_NodeMap.Lookup(path);
  // Tested before the server is asked, so a path deleted here is reported as missing even if the
  // server still has it.
  if (node && node->HasFlag(NF_DELETED)) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(kInfoTag, u"\t%s - File Not Found!(Hidden), %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    e->FileExists = FALSE;
    e->ResultCode = ERROR_FILE_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
  }
  if (!node) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kInfoTag, u"\t%s - Not Found in Map", path.GetString());
    CResourceObjectList records;
    // The 0 asks for the path itself, where a folder listing passes 1. A request that fails gets a
    // different code from a missing file, because it does not show whether the file exists.
    if (!m_pServerManager || !m_pServerManager->PROPFIND(path, records, 0, nullptr)) {
      if (OrbCommon::g_logOutputFlags) {
        OrbCommon::WriteLog(u"Error", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
        OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      }
      e->FileExists = FALSE;
      e->ResultCode = ERROR_ACCESS_DENIED;
      return ERROR_ACCESS_DENIED;
    }
    // The path must match exactly one record; none or several are answered as not found.
    if (records.GetCount() != 1) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(kInfoTag, u"\t%s - File Not Found!, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      if ((m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo) && m_pServerManager)
        m_pServerManager->NotePathNotFound(path);
      e->FileExists = FALSE;
      e->ResultCode = ERROR_FILE_NOT_FOUND;
      return ERROR_FILE_NOT_FOUND;
    }
    const CResourceObject& record = *records[0];
    // A file that is not uploaded yet, or a presentation program's lock file, is hidden. No node
    // is added for it, so the next question goes to the server again and can find the file once it
    // is uploaded.
    if (!(record.isFolder || record.isUploaded) || IsPowerPointLockFile(record.GetFileName())) {
      e->FileExists = FALSE;
      e->ResultCode = ERROR_FILE_NOT_FOUND;
      return ERROR_FILE_NOT_FOUND;
    }
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(kInfoTag, u"\t%s - Out of NodeMap but In Server", path.GetString());
    node = FindOrAddServerNode(path, record);
  }
  const ULONGLONG size = node->GetFileSize();
  const ULONGLONG written = node->GetLastWriteTime();
  DWORD attributes = 0;
  CString clientPath;
  {
    // Copied under one lock so that the values belong together. The event is completed after the
    // lock is released.
    OrbCommon::CLockGuard info(&node->m_InfoLock);
    attributes = node->m_Attributes;
    e->CreationTime = static_cast<INT64>(node->m_CreationTime);
    e->LastAccessTime = static_cast<INT64>(node->m_LastAccessTime);
    e->FileId = static_cast<INT64>(node->m_FileId);
    clientPath = node->m_ClientPath;
  }
  // The path alone decides, whatever the stored bit says: stored attributes of 0x21 are reported
  // as 0x20 when the path is writable. Only the local copy changes, not the node's attributes.
  const bool readOnly = IsReadOnlyPath(path);
  if (readOnly)
    attributes |= kAttributeReadOnly;
  else
    attributes &= ~kAttributeReadOnly;
  // Kept on the node because FireSetFileSize refuses the change by this flag and does not work out
  // the path's state again.
  node->SetFlag(NF_READ_ONLY, readOnly);
  e->FileExists = TRUE;
  e->Attributes = static_cast<INT>(attributes);
  e->LastWriteTime = static_cast<INT64>(written);
  e->Size = static_cast<INT64>(size);
  e->AllocationSize = e->Size;
  e->ChangeTime = 0;
  e->ReparseTag = 0;
  e->HardLinkCount = 0;
  const CString name = clientPath.Mid(clientPath.ReverseFind(u'\\') + 1);
  // The other fields are already filled here, so ResultCode tells only how copying the name went.
  e->ResultCode = CopyName(name, e->RealFileName, e->RealFileNameLength);
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kInfoTag, u"\t[Return] Path: %s Attribute: %d, Size: %I64d", path.GetString(), e->Attributes,
                        e->Size);
  return 0;
}

// Sets the size of the node's local file and creates that file first if none is open. The node's
// own size follows only after the file has taken the new one.
INT CDrive::FireSetFileSize(CBFSSetFileSizeEventParams* e) {
  const char16_t* tag = u"CbFsSetEndOfFile";
  OrbCommon::CScopeTimer timer(tag, u"CDrive::FireSetFileSize");
  const CString path(e->FileName ? e->FileName : u"");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(tag, u"\tPath: %s, EndOfFile: %I64d, HandleInfo: %p", path.GetString(), e->Size, e->HandleInfo);
  auto* node = static_cast<CNode*>(e->FileContext);
  if (!node) {
    e->ResultCode = kErrorInternal;
    return kErrorInternal;
  }
  if (node->HasFlag(NF_READ_ONLY)) {
    // Any size is refused on a read-only node; a request for 0 is merely left out of the log.
    if (e->Size >= 1 && OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    e->ResultCode = ERROR_ACCESS_DENIED;
    return ERROR_ACCESS_DENIED;
  }
  CFileManager& local = node->m_FileManager;
  // No local file is open yet, so this is the first change: the path must allow changes before a
  // file is created for it.
  if (local.m_hFile == INVALID_HANDLE_VALUE) {
    int reason = 0;
    if (!CanModifyPath(path, &reason)) {
      ShowAlert(reason);
      if (OrbCommon::g_logOutputFlags) {
        OrbCommon::WriteLog(tag, u"\tUnuploadable File Path: %s, Size: %I64d, Reason: %d", path.GetString(), e->Size,
                            reason);
        OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      }
      e->ResultCode = ERROR_NOT_SUPPORTED;
      return ERROR_NOT_SUPPORTED;
    }
    local.Close(FALSE);
    if (!local.CreateFile(path)) {
      OrbCommon::WriteLog(tag, u"\tCreateFile fails!");
      OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      e->ResultCode = kErrorInternal;
      return kErrorInternal;
    }
    // The new file first gets the size the node has now; the size asked for is set below, on the
    // same path that an already open file takes.
    if (!local.SetFileSize(static_cast<INT64>(node->GetFileSize()))) {
      local.Close(FALSE);
      OrbCommon::WriteLog(tag, u"\tSetFileSize fails!");
      OrbCommon::WriteLog(u"CBFSError", u"%s in %s %d", ORB_LOG_WHERE);
      e->ResultCode = kErrorInternal;
      return kErrorInternal;
    }
    // Dropped only once the local file exists and has its size, so a failure above leaves the
    // node's data in place.
    delete node->m_pNodeData;
    node->m_pNodeData = nullptr;
    node->ReleaseChildren();
  }
  if (!local.SetFileSize(e->Size)) {
    local.Close(FALSE);
    OrbCommon::WriteLog(tag, u"\tSetFileSize fails!");
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    e->ResultCode = kErrorInternal;
    return kErrorInternal;
  }
  {
    OrbCommon::CLockGuard info(&node->m_InfoLock);
    node->m_ItemSize = static_cast<ULONGLONG>(e->Size);
  }
  e->ResultCode = 0;
  return 0;
}

// A zero in any field means that the node's value stays as it is.
INT CDrive::FireSetFileAttributes(CBFSSetFileAttributesEventParams* e) {
  const char16_t* tag = u"CbFsSetFileAttributes";
  OrbCommon::CScopeTimer timer(tag, u"CDrive::FireSetFileAttributes");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(tag,
                        u"\tPath: %s, Attribute: %d, CreationTime: %I64d, LastWriteTime: %I64d, LastAccessTime: %I64d, "
                        u"HandleInfo: %p,",
                        e->FileName ? e->FileName : u"", e->Attributes, e->CreationTime, e->LastWriteTime,
                        e->LastAccessTime, e->HandleInfo);
  auto* node = static_cast<CNode*>(e->FileContext);
  if (!node) {
    e->ResultCode = ERROR_FILE_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
  }
  // The shortened times are also written back to the event. A time of less than one second becomes
  // 0 here and is then skipped below like a field that was not given; -1 ends the same way.
  if (e->CreationTime) e->CreationTime = WholeSeconds(e->CreationTime);
  if (e->LastWriteTime) e->LastWriteTime = WholeSeconds(e->LastWriteTime);
  if (e->LastAccessTime) e->LastAccessTime = WholeSeconds(e->LastAccessTime);
  if (e->ChangeTime) e->ChangeTime = WholeSeconds(e->ChangeTime);
  OrbCommon::CLockGuard info(&node->m_InfoLock);
  if (e->CreationTime) node->m_CreationTime = static_cast<ULONGLONG>(e->CreationTime);
  if (e->LastWriteTime) {
    node->m_LastWriteTime = static_cast<ULONGLONG>(e->LastWriteTime);
    // Holds the time that was set here apart from m_LastWriteTime, already cut to whole seconds.
    node->m_ModifyTimeToSet = node->m_LastWriteTime;
  }
  if (e->LastAccessTime) node->m_LastAccessTime = static_cast<ULONGLONG>(e->LastAccessTime);
  if (e->Attributes) {
    node->m_Attributes = static_cast<DWORD>(e->Attributes);
    // The type follows the directory bit: 0x30 makes the node a folder, which has no size of its
    // own, and 0x20 makes it a file.
    if (node->m_Attributes & kAttributeDirectory) {
      node->m_Type = NT_FOLDER;
      node->m_ItemSize = 0;
    } else {
      node->m_Type = NT_FILE;
    }
  }
  e->ResultCode = 0;
  return 0;
}
