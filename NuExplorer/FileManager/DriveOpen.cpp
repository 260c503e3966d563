/*
 * Answers the file system's request to open a file or folder. The checks come first: the extension
 * rule for files, then the rules for deletion. After them the node is taken from the file context,
 * from the node map or, as a last resort, built from a server record. Only then are the open
 * counts raised and the node stored in the file context, so a refused open leaves no count behind.
 * A folder opened for deletion finally gets a tick or a folder-list update, depending on the
 * attributes.
 */
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/Tick.h"

namespace {

constexpr INT kAttributeDirectory = 0x10;
constexpr INT kReadEa = 0x8;
constexpr INT kDelete = 0x10000;
constexpr INT kWriteDac = 0x40000;
constexpr INT kShareWriteOrDelete = 0x2 | 0x4;
const char16_t kTag[] = u"CbFsOpenFile";

// Turns Unix seconds into 100-nanosecond ticks since 1601, which lies 11644473600 seconds earlier:
// 0 becomes 116444736000000000. A time before 1601 becomes 0 instead of wrapping to a huge
// unsigned value.
ULONGLONG FileTimeOfSeconds(std::int64_t seconds) {
  const std::int64_t ticks = (seconds + 11644473600LL) * 10000000LL;
  return ticks < 0 ? 0 : static_cast<ULONGLONG>(ticks);
}

}  // namespace

INT CDrive::FireOpenFile(CBFSOpenFileEventParams* e) {
  OrbCommon::CScopeTimer timer(kTag, u"CDrive::FireOpenFile");
  const CString path(e->FileName ? e->FileName : u"\\");
  auto* node = static_cast<CNode*>(e->FileContext);
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kTag,
                        u"\tPath: %s, DesiredAccess: 0x%X, FileAttribute: 0x%X, ShareMode: %d, FileInfo: %p, "
                        u"HandleInfo: %p, pNode: %p",
                        path.GetString(), e->DesiredAccess, e->Attributes, e->ShareMode, e->FileInfo, e->HandleInfo,
                        static_cast<void*>(node));
  auto refuse = [e](INT code) {
    e->ResultCode = code;
    return code;
  };
  const CString name = path.Mid(path.ReverseFind(u'\\') + 1);
  const int dot = name.ReverseFind(u'.');
  CString extension = dot < 0 ? CString() : name.Mid(dot + 1);
  extension.MakeLower();

  // Opens with the directory attribute, with the right to read extended attributes or of
  // desktop.ini skip these checks. For the others a path missing from the map is refused at once,
  // so the server query further down serves mainly those three.
  if (!(e->Attributes & kAttributeDirectory) && !(e->DesiredAccess & kReadEa) && name != u"desktop.ini") {
    if (!m_NodeMap.Lookup(path)) return refuse(ERROR_FILE_NOT_FOUND);
    CDriveHost& host = GetDriveHost();
    if (host.IsRestrictedExtension(extension)) {
      if (host.CanShowToasts()) {
        CString sub = host.GetLocalString(u"IDS_DOWNLOAD_LIMIT_FILE_EXT_SUB");
        CString body;
        body.Format(sub.GetString(), name.GetString());
        CString text;
        text.Format(u"%s\n%s", host.GetLocalString(u"IDS_DOWNLOAD_LIMIT_FILE_EXT_TITLE").GetString(),
                    body.GetString());
        host.ShowRestrictExtensionsToast(text, extension);
      }
      return refuse(ERROR_ACCESS_DENIED);
    }
  }

  // An open counts as a deletion only when it asks for DELETE without WRITE_DAC: 0x110000 masks to
  // 0x10000 and counts, 0x150000 masks to 0x50000 and does not.
  const bool forDelete = (e->DesiredAccess & (kDelete | kWriteDac)) == kDelete;
  if (forDelete) {
    const bool fixedRoot = IsFixedRootFolderPath(path);
    const bool readOnly = !fixedRoot && IsReadOnlyPath(path);
    const bool encrypted = extension == u"orblock";
    if (fixedRoot || readOnly || encrypted) {
      // One message is shown for each refusal, and the first cause wins. The lock test has to come
      // before the read-only one: on some drive kinds IsReadOnlyPath is also true for a locked
      // path, and the user would get the general text.
      if (fixedRoot)
        ShowAlert(22);
      else if (IsLockedPath(path))
        GetDriveHost().PostMessageDlgRequest(u"alert_lock_delete_limit");
      else if (readOnly)
        ShowAlert(23);
      else
        GetDriveHost().ShowChangeBalloon(OrbCommon::GetResourceStringOr(
            1801, u"\uC554\uD638\uD654 \uD30C\uC77C\uC774 \uD3EC\uD568\uB41C \uACBD\uC6B0 \uC0AD\uC81C \uB610\uB294 "
                  u"\uC774\uB3D9\uD560 \uC218 \uC5C6\uC2B5\uB2C8\uB2E4."));
      if (OrbCommon::g_logOutputFlags) {
        OrbCommon::WriteLog(kTag, u"Not Deletable File Open - %s, DesiredAccess - %d", path.GetString(),
                            e->DesiredAccess);
        OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      }
      return refuse(ERROR_ACCESS_DENIED);
    }
  }

  if (!node) node = m_NodeMap.Lookup(path);
  if (!node) {
    CResourceObjectList records;
    if (!m_pServerManager || !m_pServerManager->PROPFIND(path, records, 0, nullptr)) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      return refuse(kErrorInternal);
    }
    // Depth 0 asks for the item alone, so any count other than one is treated as an error.
    if (records.GetCount() != 1) {
      if (OrbCommon::g_logOutputFlags) {
        OrbCommon::WriteLog(u"CBFSError", u"\t[Error] File Not Found! Error:%d, %s in %s %d", GetLastErrorCode(),
                            ORB_LOG_WHERE);
        OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      }
      return refuse(kErrorInternal);
    }
    const CResourceObject& record = *records[0];
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(kTag, u"\tServer PROPFIND Path: %s, Depth: 0, Count: %d", path.GetString(), 1);
    OrbCommon::CLockGuard guard(m_NodeMap.Lock());
    // The server was asked without this lock, so another thread may have added the path meanwhile;
    // its node is then used and the record ignored.
    node = m_NodeMap.Lookup(path);
    if (!node) {
      node = new CNode(path, this);
      node->SetID(record.id);
      {
        OrbCommon::CLockGuard info(&node->m_InfoLock);
        if (record.isFolder) {
          node->m_Attributes |= kAttributeDirectory;
          node->m_ItemSize = 0;
          node->m_Type = NT_FOLDER;
        } else {
          node->m_Type = NT_FILE;
          node->m_ItemSize = static_cast<ULONGLONG>(record.size);
        }
        node->m_CreationTime = FileTimeOfSeconds(record.createdTime);
        node->m_LastWriteTime = FileTimeOfSeconds(record.modifiedTime);
        node->m_LastAccessTime = node->m_LastWriteTime;
        node->m_DownloadUrl = record.downloadUrl;
      }
      // The node enters the map only when its fields are filled, so a lookup in the map cannot
      // find it half set.
      m_NodeMap.SetAt(path, node);
    }
  }
  const std::int32_t count = node->m_OpenCount.fetch_add(1) + 1;
  node->m_CleanupCount.fetch_add(1);
  // Only the open that raises the count from 0 to 1 sets the owner. The second argument is TRUE
  // when the share mode lets others write or delete: 1 gives FALSE, 7 gives TRUE.
  if (node->m_Type == NT_FILE && count == 1) {
    const CString owner(GetOriginatorProcessName().c_str());
    node->SetSnapshotOwner(owner, (e->ShareMode & kShareWriteOrDelete) ? TRUE : FALSE);
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"\tOwner: %s", owner.GetString());
  }
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kTag, u"\tRefCount:%d, pNode: %p", count, static_cast<void*>(node));
  e->FileContext = node;

  if (forDelete && node->m_Type == NT_FOLDER) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"FakeDeletion", u"%s is opened for Deleting or Renaming, Attribute: 0x%08X",
                          path.GetString(), e->Attributes);
    // The attributes must equal one of these two values exactly; a folder open with any further
    // bit takes the other branch and gets no tick.
    if (e->Attributes == 0x8200010 || e->Attributes == kAttributeDirectory) {
      // 0 stands for "never": a tick of 0 is taken as 1.
      const DWORD tick = GetTickCount();
      node->m_OpenForDeleteTick = tick ? tick : 1;
    } else {
      const CString ini = OrbCommon::CombinePath(path, u"desktop.ini", u"\\");
      if (m_NodeMap.Lookup(ini)) DeleteExplorer(ini);
      m_FolderList.Update(path, false);
    }
  }
  e->ResultCode = 0;
  return 0;
}
