/*
 * Answers the drive's callbacks for walking a folder, closing a walk and asking whether a folder
 * is empty, from child lists filled by server PROPFIND requests. A walk spans several calls, one
 * found entry per call, and its position lives in a CEnumeration kept in the event's
 * EnumerationContext. The first call applies the folder's waiting refresh records, fetches a list
 * if none is left and then starts on the children. A folder's list and records are guarded by its
 * m_ListLock, the set of listings in flight by the drive's m_ListingLock. Where both are held,
 * m_ListingLock is taken first.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Enumeration.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"

namespace {

constexpr DWORD kAttributeSystem = 0x4;
constexpr DWORD kOpenForDeleteWindowMs = 60000;
constexpr INT kInvalidAccess = 12;
constexpr INT kMaxPath = 260;

const char16_t kTag[] = u"CbFsEnumerateDirectory";

bool IsFolder(const CNode* node) { return node->m_Type == NT_ROOT || node->m_Type == NT_FOLDER; }

// Takes what follows the last backslash: \a\b.txt gives b.txt. Without a backslash ReverseFind
// returns -1, so Mid starts at 0 and the whole text is the name.
CString NameOf(const CNode* node) { return node->m_ClientPath.Mid(node->m_ClientPath.ReverseFind(u'\\') + 1); }

// The caller holds the folder's m_ListLock and has checked that m_pList is not null.
void MarkChildrenStale(CNode* folder) {
  for (POSITION at = folder->m_pList->GetHeadPosition(); at;)
    static_cast<CNode*>(folder->m_pList->GetNext(at))->SetFlag(NF_STALE, true);
}

}  // namespace

// Fetches the folder's children and swaps in a new list, with at most one request per folder at a
// time. The caller must not hold the folder's m_ListLock, because it is taken in here, partly
// while m_ListingLock is held.
bool CDrive::EnumerateDirectoryFromServer(CNode* folder, bool refresh) {
  {
    std::unique_lock lock(m_ListingLock);
    if (m_ListingFolders.count(folder)) {
      // The listing in flight answers for this caller too.
      m_ListingDone.wait(lock, [&] { return m_ListingFolders.count(folder) == 0; });
      // A waiting caller gets no result from the request itself, so it judges by whether the
      // folder has a list now.
      OrbCommon::CLockGuard guard(&folder->m_ListLock);
      return folder->m_pList != nullptr;
    }
    // From here to the erase below there must be no early return: a folder left in the set would
    // keep later callers waiting forever.
    m_ListingFolders.insert(folder);
  }
  const CString path = folder->m_ClientPath;
  CResourceObjectList records;
  const int listed = m_pServerManager ? m_pServerManager->PROPFIND(path, records, 1, nullptr) : 0;
  bool created = false;
  // A failed request leaves the folder's present list untouched. The error number and the network
  // state only choose between a warning and an error in the log; the result is false either way.
  if (!listed) {
    const std::uint32_t error = GetServerLastError();
    const bool offline = (error == 8 || error == 100001) && !NetworkLibrary::IsNetworkAvailableCached();
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(offline ? u"CBFSWarn" : u"CBFSError", u"DirectoryPath: %s, Error: %d, %s in %s %d",
                          path.GetString(), static_cast<int>(error), ORB_LOG_WHERE);
  } else {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(kTag, u"\tServer PROPFIND Path: %s, Count: %d", path.GetString(),
                          static_cast<int>(records.GetCount()));
    OrbCommon::CLockGuard guard(&folder->m_ListLock);
    // The new list is filled while the old one is still in place, and the pointer changes hands
    // under m_ListLock, so readers that take the lock see either the old list or the finished new
    // one.
    auto* list = new CObList(10);
    created = BuildChildList(folder, records, list);
    delete folder->m_pList;
    folder->m_pList = list;
  }
  {
    // m_ListLock is already released here. Taking m_ListingLock inside it would reverse the order
    // used by the waiting callers above and could deadlock.
    std::lock_guard lock(m_ListingLock);
    m_ListingFolders.erase(folder);
  }
  m_ListingDone.notify_all();
  if (listed && refresh && created) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"\tAgain Refresh 2");
    RefreshExplorer(path);
  }
  return listed != 0;
}

// Returns 0 both for an entry and for the end of the walk; FileFound tells them apart. Error codes
// are kept for a path that is no folder and for a listing that failed.
INT CDrive::FireEnumerateDirectory(CBFSEnumerateDirectoryEventParams* e) {
  OrbCommon::CScopeTimer timer(kTag, u"CDrive::FireEnumerateDirectory");
  const CString path(e->DirectoryName ? e->DirectoryName : u"\\");
  const CString mask(e->Mask && *e->Mask ? e->Mask : u"*");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kTag, u"\tPath: %s, Mask: %s, HandleInfo: %p", path.GetString(), mask.GetString(),
                        e->HandleInfo);
  auto* folder = static_cast<CNode*>(e->DirectoryContext);
  if (!folder) folder = m_NodeMap.Lookup(path);
  if (!folder || !IsFolder(folder)) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    e->ResultCode = kInvalidAccess;
    return kInvalidAccess;
  }
  auto* context = static_cast<CEnumeration*>(e->EnumerationContext);
  if (e->Restart && context) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"\tRestart Enumeration");
    delete context;
    context = nullptr;
    // The event must not keep the pointer to the deleted context, since the close callback deletes
    // whatever it finds there.
    e->EnumerationContext = nullptr;
  }
  const CString process(GetOriginatorProcessName().c_str());

  if (!context) {
    if (OrbCommon::g_logOutputFlags) {
      OrbCommon::WriteLog(kTag, u"\tFirst Enumerate : %s by %s", path.GetString(), process.GetString());
      if (mask == u"*") OrbCommon::WriteLog(kTag, u"\tFirst Enumerate with Mask:*: %s", path.GetString());
    }
    // This has to come before the test for a list, because it may drop the list and so force a new
    // listing below.
    bool refreshMark = ApplyRefreshInfos(folder);
    bool hasList = false;
    {
      OrbCommon::CLockGuard guard(&folder->m_ListLock);
      hasList = folder->m_pList != nullptr;
    }
    if (!hasList && !EnumerateDirectoryFromServer(folder, refreshMark)) {
      e->ResultCode = kErrorInternal;
      return kErrorInternal;
    }
    context = new CEnumeration(folder);
    // Stored before any entry is answered, since AnswerEntry reads the position for its log line
    // from the event.
    e->EnumerationContext = context;
    // A mask without wildcards names a single entry, so it is looked up directly in the map.
    // Moving the index to the count makes the next call report the end. If there is no such node
    // or its name does not fit, the walk below still tries the children.
    if (mask.FindOneOf(u"*?") < 0) {
      if (CNode* node = m_NodeMap.Lookup(OrbCommon::CombinePath(path, mask, u"\\"))) {
        if (AnswerEntry(e, node, process)) {
          context->m_nIndex = context->m_nCount;
          return 0;
        }
      }
    } else {
      PurgeStaleChildren(path);
    }
  }

  while (context->m_nIndex < context->m_nCount) {
    // The index moves on before the tests, so a skipped child is not met again and the next call
    // resumes behind the one answered.
    CNode* child = context->m_ppChildren[context->m_nIndex++];
    // The context outlives a single call, so a child may have been flagged as deleted since the
    // walk began.
    if (child->HasFlag(NF_DELETED)) continue;
    const CString name = NameOf(child);
    if (!IsFileNameMaskMatch(mask.GetString(), name.GetString(), FALSE)) continue;
    // The separator is not counted: a folder path of 200 and a name of 60 pass, a name of 61 gives
    // the warning. The entry is still answered afterwards.
    if (path.GetLength() + name.GetLength() > kMaxPath) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(u"CBFSWarn", u"FireEnumerateDirectory warning(MAX_PATH). Path: %s\\%s, %s in %s %d",
                            path.GetString(), name.GetString(), ORB_LOG_WHERE);
      CDriveHost& host = GetDriveHost();
      if (host.CanShowToasts()) host.ShowToast(7, host.GetLocalString(u"alert_server_err_path_length"), true);
    }
    if (AnswerEntry(e, child, process)) return 0;
  }

  e->FileFound = FALSE;
  // The walk is over, so its context goes now. A further call without Restart then finds none and
  // begins a new walk.
  delete context;
  e->EnumerationContext = nullptr;
  if (m_dwDriveKind == kDriveKindQuillet && OrbCommon::IsSamePath(path, LocalizedRootNames.MyDrivePath) &&
      !folder->HasFlag(NF_SHARING_DONE)) {
    // The items shared from the personal root get their icons once it was
    // listed. Counted as the drive's queued work: its end waits for it.
    folder->SetFlag(NF_SHARING_DONE, true);
    // Counted before Submit, so the task is never waiting in the pool uncounted.
    m_VirtualFileDataMap.AddQueued();
    GetProgramThreadPool().Submit([this] {
      RefreshSharingNode(1);
      m_VirtualFileDataMap.DoneQueued();
    });
  }
  bool again = false;
  {
    OrbCommon::CLockGuard guard(&folder->m_ListLock);
    // Records may have come in since the walk began, or ApplyRefreshInfos may have left them
    // because there was no list. The refresh makes programs look again, and that new walk gets to
    // apply them.
    again = !folder->m_RefreshInfos.empty();
  }
  if (again) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"\tAgain Refresh 3");
    RefreshExplorer(path);
  }
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kTag, u"\t[Return] DirectoryPath: %s - File Not Found!, %s in %s %d", path.GetString(),
                        ORB_LOG_WHERE);
  e->ResultCode = 0;
  return 0;
}

// Brings the folder's list up to date with its waiting records and empties them. Returns true when
// the list was dropped instead, which tells the caller to fetch a new one and to refresh if that
// creates nodes.
bool CDrive::ApplyRefreshInfos(CNode* folder) {
  bool refreshMark = false;
  int overwrites = 0;
  std::vector<CString> modified;
  {
    OrbCommon::CLockGuard guard(&folder->m_ListLock);
    if (!folder->m_pList) return false;  // the records wait for a listing
    CObList* list = folder->m_pList;
    // The children are marked before the list goes, as it is the way to reach them. The local
    // variable list dangles after this, so each use must leave the loop at once.
    auto drop = [&] {
      refreshMark = true;
      MarkChildrenStale(folder);
      delete folder->m_pList;
      folder->m_pList = nullptr;
    };
    for (const RefreshInfo& info : folder->m_RefreshInfos) {
      // A record without a node counts as not being in the list.
      const POSITION at = info.node ? list->Find(info.node) : nullptr;
      // Explored records are applied to the list in place. The others are only compared with it
      // below.
      if (info.explored) {
        if (info.type == RT_CLEAR) {
          if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"RT_CLEAR : %s", info.path.GetString());
          drop();
          break;
        }
        if (info.type == RT_ADD && info.node && !at) {
          if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"RT_ADD : %s", info.path.GetString());
          list->AddTail(info.node);
        } else if (info.type == RT_DELETE && at) {
          if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"RT_DELETE: %s", info.path.GetString());
          list->RemoveAt(at);
        } else if (info.type == RT_MODIFY && !info.path.IsEmpty()) {
          modified.push_back(info.path);
        } else if (info.type == RT_OVERWRITE) {
          ++overwrites;
        }
        continue;
      }
      // The list disagrees with the record when an added or modified node is missing from it or a
      // deleted one is still there. A single such record drops the whole list, and the records
      // behind it are cleared too, since a full listing replaces them.
      const bool outOfStep = (info.type == RT_ADD && !at) || (info.type == RT_DELETE && at) ||
                             (info.type == RT_MODIFY && !at);
      if (!outOfStep) continue;
      if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"ClearToRefresh : %s", info.path.GetString());
      OrbLogger(u"LogCollection")
          .Info("ClearToRefresh(DirectoryPath:{}, Type:{}, Path:{})", Platform::Utf16ToUtf8(folder->m_ClientPath.View()),
                info.type, Platform::Utf16ToUtf8(info.path.View()));
      drop();
      break;
    }
    folder->m_RefreshInfos.clear();
  }
  // RefreshExplorer notifies the shell, so the paths are collected first and reported after
  // m_ListLock is released.
  for (const CString& path : modified) RefreshExplorer(path);
  // Any number of overwrites leads to one refresh of the folder, and to none if the list was
  // dropped, because the new listing covers them.
  if (!refreshMark && overwrites > 0) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(kTag, u"\tAgain Refresh 1 - %s", folder->m_ClientPath.GetString());
    RefreshExplorer(folder->m_ClientPath);
  }
  return refreshMark;
}

// Removes the folder's direct children that still carry the stale mark from a dropped list. A
// child whose local file is open stays and can go in a later walk.
void CDrive::PurgeStaleChildren(const CString& folder) {
  std::vector<CString> stale;
  {
    OrbCommon::CLockGuard guard(m_NodeMap.Lock());
    CString first = folder;
    first.MakeLower();
    // For \Docs the search starts at \docs\, which sorts behind the folder's own entry \docs. The
    // root already ends in a backslash and gets no second one.
    if (first.IsEmpty() || first[first.GetLength() - 1] != u'\\') first += u"\\";
    auto& nodes = m_NodeMap.Map();
    for (auto it = nodes.lower_bound(first); it != nodes.end() && OrbCommon::IsSubPath(it->first, folder); ++it) {
      CNode* node = it->second;
      // The range also holds deeper descendants, which belong to their own folders' walks.
      if (!node || !OrbCommon::IsDirectChildPath(it->first, folder)) continue;
      if (node->HasFlag(NF_STALE) && node->m_FileManager.m_hFile == INVALID_HANDLE_VALUE)
        stale.push_back(node->m_ClientPath);
    }
  }
  // The shell extensions hear of it outside the map's lock.
  for (const CString& path : stale) {
    if (m_pServerManager) m_pServerManager->RefreshAfterChanged(path, CString());
    RemoveNode(path, 1);
  }
}

// Fills the event from the node. On false nothing in the event has been changed, so the caller can
// go on to another child.
bool CDrive::AnswerEntry(CBFSEnumerateDirectoryEventParams* e, CNode* node, const CString& process) {
  const CString name = NameOf(node);
  // A name the kit's buffer cannot hold is left out rather than cut.
  if (!e->FileName || name.GetLength() > e->FileNameLength) return false;
  std::copy(name.GetString(), name.GetString() + name.GetLength(), e->FileName);
  // FileNameLength comes in as the buffer's capacity and goes out as the name's length. A name of
  // exactly that capacity gets no terminator, and the length alone marks its end.
  if (name.GetLength() < e->FileNameLength) e->FileName[name.GetLength()] = 0;
  e->FileNameLength = name.GetLength();
  const ULONGLONG size = node->GetFileSize();
  ULONGLONG written = node->GetLastWriteTime();
  {
    OrbCommon::CLockGuard info(&node->m_InfoLock);
    e->CreationTime = static_cast<INT64>(node->m_CreationTime);
    e->LastAccessTime = static_cast<INT64>(node->m_LastAccessTime);
    e->FileId = static_cast<INT64>(node->m_FileId);
    e->Attributes = static_cast<INT>(node->m_Attributes);
  }
  // File times count units of 100 ns, so this reports the write time one second later to this one
  // program. The node's own time stays as it is.
  if (!process.IsEmpty() && OrbCommon::IsSamePath(process, OrbCommon::GetRobocopyExePath())) written += 10000000ull;
  if (process.Find(u"\\Adobe") >= 0) e->Attributes &= ~static_cast<INT>(kAttributeSystem);
  e->LastWriteTime = static_cast<INT64>(written);
  e->Size = static_cast<INT64>(size);
  e->AllocationSize = e->Size;
  e->FileFound = TRUE;
  e->ResultCode = 0;
  if (OrbCommon::g_logOutputFlags) {
    auto* context = static_cast<CEnumeration*>(e->EnumerationContext);
    OrbCommon::WriteLog(kTag, u"\t[Return] %d/%d DirectoryPath: %s, Mask:%s, FileName:%s, NameLen:%d, Attribute:%d, Size:%I64d",
                        context ? context->m_nIndex : 0, context ? context->m_nCount : 0, e->DirectoryName,
                        e->Mask ? e->Mask : u"", name.GetString(), e->FileNameLength, e->Attributes, e->Size);
  }
  return true;
}

INT CDrive::FireCloseDirectoryEnumeration(CBFSCloseDirectoryEnumerationEventParams* e) {
  OrbCommon::CScopeTimer timer(u"CbFsCloseDirectoryEnumeration", u"CDrive::FireCloseDirectoryEnumeration");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"CbFsCloseDirectoryEnumeration", u"\tPath: %s", e->DirectoryName ? e->DirectoryName : u"");
  // A walk that reached its end has already cleared the context, and deleting null does nothing.
  // This frees the context of a walk that stopped early.
  delete static_cast<CEnumeration*>(e->EnumerationContext);
  e->EnumerationContext = nullptr;
  e->ResultCode = 0;
  return 0;
}

INT CDrive::FireIsDirectoryEmpty(CBFSIsDirectoryEmptyEventParams* e) {
  const char16_t* tag = u"CbFsIsDirectoryEmpty";
  OrbCommon::CScopeTimer timer(tag, u"CDrive::FireIsDirectoryEmpty");
  const CString path(e->DirectoryName ? e->DirectoryName : u"\\");
  const CString process(GetOriginatorProcessName().c_str());
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(tag, u"\tPath: %s, ProcessName: %s", path.GetString(), process.GetString());
  CNode* node = nullptr;
  {
    // Lookup and insertion share one lock, so two callers asking about the same unknown path end
    // up with the same node.
    OrbCommon::CLockGuard guard(m_NodeMap.Lock());
    node = m_NodeMap.Lookup(path);
    if (!node) {
      node = new CNode(path, this);
      m_NodeMap.SetAt(path, node);
    }
  }
  bool empty = false;
  const DWORD openedForDelete = node->m_OpenForDeleteTick.load();
  // A tick of 0 means there was no such open. The unsigned subtraction survives the wrap of the
  // tick counter: opened at 0xFFFFFF00 and asked at 0x100 gives 512 ms, well inside the minute.
  if (!process.IsEmpty() && OrbCommon::IsSamePath(process, OrbCommon::GetExplorerExePath()) && openedForDelete != 0 &&
      static_cast<DWORD>(GetTickCount() - openedForDelete) <= kOpenForDeleteWindowMs) {
    // The file manager deletes the folder's contents itself after it asked.
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(tag, u"\t%s is Empty because Folder is opened only for deletion.", path.GetString());
    empty = true;
  } else if ((m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo) &&
             (IsFixedRootFolderPath(path) || IsSharedWithMeChildPath(path) || IsReadOnlyPath(path))) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(tag, u"\t%s is Empty", path.GetString());
    empty = true;
  } else {
    bool hasList = false;
    {
      OrbCommon::CLockGuard guard(&node->m_ListLock);
      hasList = node->m_pList != nullptr;
    }
    // The result is not needed, because the list is tested again under the lock just below.
    if (!hasList) EnumerateDirectoryFromServer(node, true);
    OrbCommon::CLockGuard guard(&node->m_ListLock);
    if (!node->m_pList) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      e->ResultCode = kErrorInternal;
      return kErrorInternal;
    }
    // Waiting records are not applied here, so deletions still to be applied are subtracted
    // instead: three children with three such records leave 0, and the folder counts as empty.
    INT_PTR deleting = 0;
    for (const RefreshInfo& info : node->m_RefreshInfos)
      if (info.explored && info.type == RT_DELETE && info.node && node->m_pList->Find(info.node)) ++deleting;
    const INT_PTR remaining = node->m_pList->GetCount() - deleting;
    empty = remaining <= 0;
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(tag, empty ? u"\t%s is Empty : Cache, ListCnt: %d" : u"\t%s is not Empty : Cache, ListCnt: %d",
                          path.GetString(), static_cast<int>(empty ? 0 : remaining));
  }
  e->IsEmpty = empty ? TRUE : FALSE;
  // Only an open for deletion puts a folder on the list of deletions in
  // progress; the question itself can only take it off.
  if (empty) m_FolderList.Update(path, true);
  e->ResultCode = 0;
  return 0;
}
