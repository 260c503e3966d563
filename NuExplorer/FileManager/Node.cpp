/*
 * Keeps one drive item in memory: builds it from a path or from another node, fills it from server
 * records, and releases what it owns. The source constructor and Assign both go through CopyFrom,
 * which takes over the item's data but resets per-use state such as flags and open counts. m_pList
 * holds cached blocks for a file and children otherwise, so m_Type decides how ReleaseChildren
 * takes it down. Separate locks cover the list, the server info and the pending sessions.
 */
#include "NuExplorer/FileManager/Node.h"

#include <array>
#include <stdexcept>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/FileData.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/FileManager/PendingSession.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Win32/FileTime.h"

IMPLEMENT_DYNAMIC(CNode, CObject)

namespace {

constexpr std::array<const char16_t*, 16> kPreviewTypes = {u"bmp", u"gif", u"jpg",  u"jpeg", u"png", u"tif",
                                                           u"doc", u"xls", u"ppt",  u"docx", u"xlsx", u"xlsb",
                                                           u"pptx", u"rtf", u"pdf", u"hwp"};

}  // namespace

CNode::CNode(CString clientPath, CDrive* drive)
    : m_ClientPath(clientPath), m_pDrive(drive), m_FileManager(this, drive) {
  // m_Type is still 0 here, so GetExtension does not take its folder exit and the extension comes
  // from the path alone.
  InitThumbnailExt();
}

CNode::CNode(CString clientPath, CNode* source)
    : m_ClientPath(clientPath), m_pDrive(source->m_pDrive), m_FileManager(this, source->m_pDrive) {
  // The source's ID wins. Only a source without one falls back to the drive's path map, which
  // answers "-1" for an absent path. m_ClientPath is already the new path, so SetID registers the
  // ID under that.
  if (!source->m_ID.IsEmpty()) {
    SetID(source->m_ID);
  } else {
    CString id = m_pDrive->m_PathIDMap.Lookup(clientPath);
    if (id != u"-1") SetID(id);
  }
  CopyFrom(source);
}

// Leaves m_ID, m_ClientPath and m_pDrive to the callers, which settle them first. It overwrites
// m_pNodeData and m_pList without freeing them, so a node that already holds either must release
// it beforehand, as Assign does.
void CNode::CopyFrom(CNode* source) {
  m_ShortcutTarget = source->m_ShortcutTarget;
  m_FileId = source->m_FileId;
  m_DownloadUrl = source->m_DownloadUrl;
  m_ThumbnailExt = source->m_ThumbnailExt;
  m_Type = source->m_Type.load();
  m_ItemSize = source->m_ItemSize;
  m_Attributes = source->m_Attributes;
  m_CreationTime = source->m_CreationTime;
  m_LastWriteTime = source->m_LastWriteTime;
  m_LastAccessTime = source->m_LastAccessTime;
  m_ModifyTimeToSet = source->m_ModifyTimeToSet;
  m_Flags = 0;
  m_SnapshotOwner.Empty();
  m_ReadOnly = 0;
  m_OpenForDeleteTick = 0;
  m_EnumRefs = 0;
  m_OpenCount = 0;
  // Each node needs its own clone: both destructors delete their m_pNodeData, so a shared pointer
  // would be freed twice.
  m_pNodeData = source->m_pNodeData ? source->m_pNodeData->Clone(this) : nullptr;
  {
    OrbCommon::CLockGuard guard(&source->m_ListLock);
    // Only a folder known to be empty stays explored; anything else is
    // listed from the server again.
    if (source->m_pList && source->m_pList->IsEmpty() && source->m_RefreshInfos.empty())
      m_pList = new CObList(10);
  }
  // Works only if the source had no preview extension. m_Type is copied by now, so a folder gets
  // none.
  InitThumbnailExt();
}

// The old contents go first, while m_Type and m_pDrive are still the old ones: ReleaseChildren
// branches on the type and calls into that drive. The client path stays, and so does the old ID
// when the source has none.
void CNode::Assign(CNode* source) {
  delete m_pNodeData;
  m_pNodeData = nullptr;
  ReleaseChildren();
  m_FileManager.Close(FALSE);
  m_pDrive = source->m_pDrive;
  m_FileManager.Reset(this, m_pDrive);
  if (!source->m_ID.IsEmpty()) SetID(source->m_ID);
  std::int32_t precaching = m_Precaching.load();
  CopyFrom(source);
  m_Precaching = precaching;
}

// A file node calls into m_pDrive from ReleaseChildren, so a non-null drive must still exist when
// its nodes are destroyed.
CNode::~CNode() {
  delete m_pNodeData;
  m_pNodeData = nullptr;
  ReleaseChildren();
}

// For OneDrive the new path replaces the one recorded for the ID; for Google Drive it is appended.
// After \a and then \b, the first map entry reads "\b" and the second "\a|\b". Other kinds record
// nothing.
void CNode::SetID(CString id) {
  m_ID = id;
  if (!m_pDrive) return;
  if (m_pDrive->m_dwDriveKind == kDriveKindOneDrive) m_pDrive->m_IDPathMap.AddPath(id, m_ClientPath, false);
  else if (m_pDrive->m_dwDriveKind == kDriveKindGoogleDrive) m_pDrive->m_IDPathMap.AddPath(id, m_ClientPath, true);
}

void CNode::SetServerFileInfo(const CResourceObject* record) {
  if (!record) return;
  {
    // Listings on several threads fill the same node.
    OrbCommon::CLockGuard info(&m_InfoLock);
    // Takes the ID map's own lock while m_InfoLock is held, so nothing holding that map lock may
    // wait for m_InfoLock.
    SetID(record->id);
    m_FileId = static_cast<ULONGLONG>(record->numericId);
    m_DownloadUrl = record->downloadUrl;
    if (record->isFolder) {
      // The bit is added to those already set, so the initial 0x80 becomes 0x90. The file branch
      // leaves m_Attributes alone.
      m_Attributes |= 0x10;
      m_ItemSize = 0;
      m_Type = NT_FOLDER;
    } else {
      m_Type = NT_FILE;
      m_ItemSize = static_cast<ULONGLONG>(record->size);
    }
    m_ReadOnly = record->isReadOnly;
  }
  SetNodeData(record);
  // Has to follow the first block: GetExtension reads the m_Type just set, so a folder named like
  // a .url file is passed over, and the content handed on is the new m_DownloadUrl.
  if (m_pDrive && KeepsIdPaths(m_pDrive->m_dwDriveKind) && GetExtension() == u"url")
    m_pDrive->SetInternetShortcutContent(m_ClientPath, m_DownloadUrl);
  OrbCommon::CLockGuard info(&m_InfoLock);
  m_CreationTime = Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(record->createdTime));
  m_LastWriteTime = Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(record->modifiedTime));
  m_LastAccessTime = m_LastWriteTime;
}

// The data object is created on the first record and refilled in place afterwards. Drive kinds
// without a data class leave m_pNodeData null.
void CNode::SetNodeData(const CResourceObject* record) {
  if (!record || !m_pDrive) return;
  if (!m_pNodeData) m_pNodeData = NewNodeData(m_pDrive->m_dwDriveKind, this);
  if (m_pNodeData) m_pNodeData->Fill(*record);
}

// The class follows the drive passed in, not m_pDrive. The new object holds defaults until
// SetNodeData fills it.
void CNode::ResetNodeData(CDrive* drive) {
  delete m_pNodeData;
  m_pNodeData = drive ? NewNodeData(drive->m_dwDriveKind, this) : nullptr;
}

void CNode::SetSnapshotOwner(CString processPath, BOOL shareMode) {
  OrbCommon::CScopeTimer timer(u"Snapshot", u"CNode::SetSnapshotOwner");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Snapshot", u"\tFrom:[%s] To:[%s], IsShareMode:%d", m_SnapshotOwner.GetString(),
                        processPath.GetString(), shareMode ? 1 : 0);
  m_SnapshotOwner = processPath;
  SetFlag(NF_SHARE_MODE, shareMode != FALSE);
}

void CNode::AddRefreshInfo(std::int32_t type, CNode* child) {
  OrbCommon::CScopeTimer timer(u"Refresh", u"CNode::AddRefreshInfo");
  OrbCommon::CLockGuard guard(&m_ListLock);
  if (m_Type == NT_FILE) return;
  // The path is stored beside the pointer, and explored is read under m_ListLock, so the record
  // shows the folder as it was at this moment. A type outside the five known ones is still queued,
  // only not logged.
  RefreshInfo info{type, child, child ? child->m_ClientPath : m_ClientPath, m_pList != nullptr};
  if (OrbCommon::g_logOutputFlags) {
    const char16_t* format = nullptr;
    switch (type) {
      case RT_CLEAR: format = u"RT_CLEAR: %s, pNode: %p, Explored: %d"; break;
      case RT_ADD: format = u"RT_ADD: %s, pNode: %p, Explored: %d"; break;
      case RT_DELETE: format = u"RT_DELETE: %s, pNode: %p, Explored: %d"; break;
      case RT_MODIFY: format = u"RT_MODIFY: %s, pNode: %p, Explored: %d"; break;
      case RT_OVERWRITE: format = u"RT_OVERWRITE: %s, pNode: %p, Explored: %d"; break;
      default: break;
    }
    if (format)
      OrbCommon::WriteLog(u"Refresh", format, info.path.GetString(), static_cast<void*>(child),
                          info.explored ? 1 : 0);
  }
  m_RefreshInfos.push_back(std::move(info));
}

void CNode::ClearAllPendingSession() {
  if (!m_pPendingSessions) return;
  OrbCommon::CLockGuard guard(&m_PendingLock);
  // Tested again under the lock, because another thread may have emptied and deleted the list
  // since the first test.
  if (!m_pPendingSessions) return;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Pending", u"ClearAllPendingSession - ClienPath: %s, PendingCount: %d",
                        m_ClientPath.GetString(), static_cast<int>(m_pPendingSessions->GetCount()));
  while (!m_pPendingSessions->IsEmpty()) {
    auto* session = static_cast<CPendingSession*>(m_pPendingSessions->RemoveHead());
    // Must come before the release, which may free the session. Finish can pause for about three
    // seconds per session, and m_PendingLock is held throughout.
    session->Finish();
    CPendingSession::ReleaseListReference(session);
  }
  delete m_pPendingSessions;
  m_pPendingSessions = nullptr;
}

void CNode::ReleaseChildren() {
  if (m_Type == NT_FILE) {
    if (m_pDrive) m_pDrive->ReleaseVirtualFileData(this);
    // First: a download stops adding blocks to the list once its session
    // is finished.
    ClearAllPendingSession();
    if (m_pList) {
      // Lock order is the drive's LRU list, then m_ListLock; taking them the other way round
      // elsewhere could deadlock.
      OrbCommon::CLockGuard cacheGuard(m_pDrive->m_LRUList.Lock());
      OrbCommon::CLockGuard listGuard(&m_ListLock);
      if (m_pList) {
        // Clears each block's back pointer so that a block still referenced elsewhere does not
        // point at a released node.
        for (POSITION at = m_pList->GetHeadPosition(); at;)
          static_cast<CFileData*>(m_pList->GetNext(at))->m_pNode = nullptr;
        delete m_pList;
        m_pList = nullptr;
      }
    }
    if (m_pDrive && !m_ID.IsEmpty() && !HasFlag(NF_CACHED)) m_pDrive->m_CacheFileManager.Remove(m_ID);
    return;
  }
  // Dropping the list makes IsExplored false. Without a list the method returns early and queued
  // refresh records stay.
  OrbCommon::CLockGuard guard(&m_ListLock);
  if (!m_pList) return;
  delete m_pList;
  m_pList = nullptr;
  m_RefreshInfos.clear();
}

void CNode::ReleaseAll() {
  delete m_pNodeData;
  m_pNodeData = nullptr;
  ReleaseChildren();
}

// Changes this node only; the drive's path and ID maps are not updated here.
CString CNode::SetClientPath(CString clientPath) {
  CString previous = m_ClientPath;
  m_ClientPath = clientPath;
  return previous;
}

// The result is lower case without the dot: "\a\Report.PDF" gives "pdf".
CString CNode::GetExtension() const {
  if (m_Type == NT_ROOT || m_Type == NT_FOLDER) return CString();
  int dot = m_ClientPath.ReverseFind(u'.');
  if (dot < 0) return CString();
  return m_ClientPath.Mid(dot + 1).MakeLower();
}

void CNode::InitThumbnailExt() {
  if (!m_ThumbnailExt.IsEmpty()) return;
  CString extension = GetExtension();
  for (const char16_t* type : kPreviewTypes) {
    if (extension == type) {
      m_ThumbnailExt = extension;
      return;
    }
  }
}

void CNode::SetFlag(int index, bool on) {
  if (index < 0 || index > 7) throw std::out_of_range("Invalid Index!");
  // Atomic read-modify-write keeps simultaneous changes to other flags. Index 6 ors in 0x40 to set
  // and masks with 0xBF to clear.
  if (on)
    m_Flags.fetch_or(static_cast<BYTE>(1u << index));
  else
    m_Flags.fetch_and(static_cast<BYTE>(~(1u << index)));
}

// A cached file answers with its cache entry's size; without an entry the stored server size is
// used.
ULONGLONG CNode::GetFileSize() {
  if (HasFlag(NF_CACHED) && m_pDrive)
    if (auto entry = m_pDrive->m_CacheFileManager.GetCacheFile(m_ID)) return static_cast<ULONGLONG>(entry->m_llSize);
  return m_ItemSize;
}

ULONGLONG CNode::GetLastWriteTime() {
  if (HasFlag(NF_CACHED) && m_pDrive)
    if (auto entry = m_pDrive->m_CacheFileManager.GetCacheFile(m_ID)) return entry->m_WriteTime;
  return m_LastWriteTime;
}

// An empty list still counts as explored, which is why CopyFrom creates one for a folder known to
// be empty.
bool CNode::IsExplored() {
  OrbCommon::CLockGuard guard(&m_ListLock);
  return m_pList != nullptr;
}
