// The shared-with-me, shared-by-me and favourite maps: every page of the
// service's list fetched (the first on the caller's thread, the rest on the
// thread pool, bounded by a semaphore), then the new map put in place.
#include <json/json.h>

#include <atomic>
#include <type_traits>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/DriveService/DriveNodes.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Sync/Semaphore.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/ThreadPoolApi.h"
#include "Platform/Win32/Handle.h"

namespace {

// Serves both as the row count asked for and as the step between start rows, so page 2 starts at
// row 400. The two must stay equal, or rows would be skipped or fetched twice.
constexpr int kPageRows = 200;

CString Text(const Json::Value& value) {
  return value.isString() ? OrbCommon::Utf8ToWide(value.asCString()) : CString();
}
// A missing field reads as null and so gives 0, like a value of another type.
std::int64_t Int(const Json::Value& value) { return value.isInt64() ? value.asInt64() : 0; }
// Null and false count as absent; an empty object, 0 or an empty string counts as present.
bool Present(const Json::Value& value) { return !value.isNull() && !(value.isBool() && !value.asBool()); }

CString Lower(CString text) {
  text.MakeLower();
  return text;
}

// A service path ("/a/b/") as a drive path below `base`; empty when one of
// its names cannot be a drive path's name.
CString DrivePathBelow(const CString& base, const CString& servicePath, const CString& forLog) {
  // Empty names are skipped before the first real name and after a single final slash: "/a/b/"
  // gives base\a\b, and "/" gives the base itself. An empty name between others, as in "/a//b",
  // rejects the whole path. Callers must therefore test for an empty result and, where it matters,
  // for the bare base.
  CString result = base;
  int start = 0;
  bool any = false;
  const int length = servicePath.GetLength();
  while (start <= length) {
    int end = servicePath.Find(u'/', start);
    if (end < 0) end = length;
    const CString name = servicePath.Mid(start, end - start);
    start = end + 1;
    if (name.IsEmpty() && (end == length || end == 0 || !any)) continue;
    // A backslash inside a name would add a level to the drive path, and "." or ".." would lead to
    // another folder, so one such name discards the whole path.
    if (name.IsEmpty() || name == u"." || name == u".." || name.Find(u'\\') >= 0 || name.Find(u'\0') >= 0) {
      OrbCommon::WriteLog(u"Error", u"Unusable item name in list: %s", forLog.GetString());
      return CString();
    }
    result = OrbCommon::CombinePath(result, name, u"\\");
    any = true;
  }
  return result;
}

// Without a backslash ReverseFind gives -1, so Mid starts at 0 and the whole path is the name.
CString LastName(const CString& path) { return path.Mid(path.ReverseFind(u'\\') + 1); }

// The drive's overlay records of shared-by-me or favourite items become
// those of a complete new map.
template <class Record>
void ReplaceOverlayRecords(CLockedMap<CString, SharedItemRecord>& target,
                           const std::map<CString, std::shared_ptr<Record>>& source) {
  // The new records are built before the lock is taken, so the lock covers just the swap. The
  // guard is declared after this map and is destroyed first, which means the old records are freed
  // once the lock is released.
  std::map<CString, SharedItemRecord> records;
  for (const auto& [key, record] : source) {
    SharedItemRecord& entry = records[key];
    entry.id = record->strResourceKey;
    entry.name = record->strName;
    entry.clientPath = record->strPath;
    entry.kind = record->nKind;
    // Compiled for SharingNodeInfo alone, so another record type needs no nShareFlags member.
    if constexpr (std::is_same_v<Record, SharingNodeInfo>) entry.flags = static_cast<std::uint8_t>(record->nShareFlags);
  }
  OrbCommon::CLockGuard guard(target.Lock());
  target.Map().swap(records);
}

}  // namespace

void CQuilletServerManager::PublishSharedFolders(const SharedFolders& map) {
  // Runs inside the fetch of GetSharedFolderMap, before the new map becomes the current snapshot.
  // It must work from its argument: the snapshot still holds the previous folders here.
  const CString sharedRoot = LocalizedRootNames.SharedPath;
  if (m_pDrive) {
    // The drive's record of each folder, read by its icon pass.
    std::map<CString, SharedItemRecord> records;
    for (const auto& [key, record] : map) {
      SharedItemRecord& entry = records[key];
      entry.id = record->strResourceKey;
      entry.name = record->strName;
      entry.clientPath = record->strVirtualPath;
      // The same kind value that sharing and favourite records use for a folder.
      entry.kind = 2;
      entry.readOnly = record->bReadOnly;
    }
    OrbCommon::CLockGuard recordGuard(m_pDrive->m_SharedFolderMap.Lock());
    m_pDrive->m_SharedFolderMap.Map().swap(records);
  }
  if (m_pDrive) {
    // Folder decorations below the shared-with-me folder of folders no
    // longer shared go. The walk starts below the folder's own decoration,
    // which would otherwise end it at once.
    OrbCommon::CLockGuard guard(m_pDrive->m_FolderSettingMap.Lock());
    auto& settings = m_pDrive->m_FolderSettingMap.Map();
    for (auto it = settings.lower_bound(Lower(sharedRoot) + u"\\");
         it != settings.end() && OrbCommon::IsSubPath(it->first, sharedRoot);) {
      // Erasing invalidates the iterator, so the walk goes on from the one erase returns. The path
      // is lowered first because the new map's keys are lower-cased.
      if (map.count(Lower(it->first)) == 0) it = settings.erase(it);
      else ++it;
    }
  }
  // The shell extensions' list of shared-with-me folders, in map order.
  const CString root = m_pDrive ? m_pDrive->m_strMountingPoint : CString();
  CExplorerInformation& information = CExplorerManager::GetInstance().m_ExplorerInformation;
  OrbCommon::CLockGuard guard(&information.m_Lock);
  auto& entries = information.m_SharedFolders.m_Entries;
  // The list is emptied and refilled under one hold of the lock, so a reader that takes the lock
  // doesn't meet a half-filled list.
  entries.clear();
  for (const auto& [key, record] : map)
    entries.emplace_back(OrbCommon::CombinePath(root, record->strVirtualPath, u"\\"), record->bReadOnly);
}

// The thread pool's view of one fetch's later pages.
struct QuilletPageWork {
  // One instance serves every callback of a fetch and lives on the stack of FetchAllPages, which
  // must not return while a callback can still use it.
  CQuilletServerManager* manager;
  HANDLE semaphore;
  CString format;
  const char* method;
  std::vector<Json::Value>* pages;
  std::atomic<int> next{0};
  std::atomic<bool> ok{true};
  std::atomic<std::uint32_t> error{0};

  static void Run(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK) {
    auto* work = static_cast<QuilletPageWork*>(context);
    // A callback isn't told its page; it claims the next number. The counter starts at 0 and is
    // raised first, so the first claim is page 1, page 0 having been fetched by the caller.
    const int page = ++work->next;
    Json::Value items;
    // Each callback moves its rows into a slot of its own, so the vector needs no lock as long as
    // it isn't resized meanwhile.
    if (work->manager->FetchListPage(work->format, page * kPageRows, kPageRows, work->method, items, nullptr)) {
      (*work->pages)[static_cast<std::size_t>(page)] = std::move(items);
    } else {
      std::uint32_t none = 0;
      work->error.compare_exchange_strong(none, GetServerLastError());
      work->ok = false;
    }
    // Reached on success and on failure alike. If a failed page kept its unit, the submitting loop
    // could wait forever once all units were gone.
    ReleaseSemaphoreWhenCallbackReturns(instance, work->semaphore, 1);
  }
};

bool CQuilletServerManager::FetchListPage(const CString& format, int start, int size, const char* method,
                                          Json::Value& items, int* total) {
  // Clears what an earlier call left, so that an error read afterwards belongs to this page.
  SetServerLastError(0);
  CString url;
  url.Format(format, m_strServiceHost.GetString(), start, size);
  QuilletRequest request(*this, url);
  // The three checks run from transport to content: the exchange, the parsing, then the service's
  // own code, where anything but 0 is a failure. Until all have passed, `items` and `total` stay
  // untouched.
  if (!Exchange(request, method)) return false;
  Json::Value reply;
  if (!ParseReply(request, reply)) return false;
  if (ReplyCode(reply, method, true) != 0) return false;
  const Json::Value& result = reply["result"];
  // A missing count becomes 0, which FetchAllPages takes as a list of a single page.
  if (total) *total = result["totalCount"].isInt() ? result["totalCount"].asInt() : 0;
  // A missing list becomes an empty array, so callers can loop over the rows without a check.
  items = result["list"].isArray() ? result["list"] : Json::Value(Json::arrayValue);
  return true;
}

bool CQuilletServerManager::FetchAllPages(const CString& format, int inFlight, const char* method,
                                          std::vector<Json::Value>& pages) {
  SetServerLastError(0);
  int total = 0;
  // The first page is fetched alone because its reply carries the total from which the number of
  // further pages follows.
  pages.assign(1, Json::Value());
  if (!FetchListPage(format, 0, kPageRows, method, pages[0], &total)) return false;
  if (total <= kPageRows) return true;
  // Rounds up: 400 rows give 399 / 200 + 1 = 2 pages, 401 rows give 400 / 200 + 1 = 3.
  const int count = (total - 1) / kPageRows + 1;
  // All slots must exist before the first submission, since growing the vector later could move it
  // under running callbacks.
  pages.resize(static_cast<std::size_t>(count));
  QuilletPageWork work{this, CreateSemaphoreW(nullptr, inFlight, inFlight, nullptr), format, method, &pages};
  if (!work.semaphore) {
    SetServerLastError(GetLastError());
    return false;
  }
  PTP_WORK item = CreateThreadpoolWork(&QuilletPageWork::Run, &work, nullptr);
  std::uint32_t failure = 0;
  // `page` merely counts submissions, as the callbacks number themselves. With 3 pages there are 2
  // submissions, which claim pages 1 and 2.
  for (int page = 1; page < count && failure == 0; ++page) {
    // The callbacks give their unit back when they return, so this wait
    // ends with a running page request.
    const DWORD waited = WaitForSingleObject(work.semaphore, INFINITE);
    if (waited != WAIT_OBJECT_0) failure = waited;
    else if (!work.ok) failure = kQuilletLaterPageFailed;
    else SubmitThreadpoolWork(item);
  }
  // After a failure the callbacks not yet started are cancelled; running ones are waited for in
  // either case. This has to come before the handle is closed and the function returns, because
  // they use the semaphore, `work` and `pages`.
  WaitForThreadpoolWorkCallbacks(item, failure != 0);
  CloseThreadpoolWork(item);
  CloseHandle(work.semaphore);
  // A page that failed after the last submission fails the fetch as well.
  if (failure == 0 && !work.ok) failure = kQuilletLaterPageFailed;
  // Pages that did arrive may remain in `pages` on failure. The callers give up on false, so a
  // partial list doesn't become a map.
  if (failure != 0) {
    SetServerLastError(failure);
    return false;
  }
  return true;
}

void CQuilletServerManager::ApplySharedFolder(const Json::Value& item, SharedFolders& map) {
  CString name = Text(item["resourcePath"]);
  // With the slashes gone, "/Team/" becomes "Team", a single name directly below the
  // shared-with-me folder.
  name.Remove(u'/');
  const CString path = DrivePathBelow(LocalizedRootNames.SharedPath, u"/" + name, name);
  // The name needs its own test: an empty one yields the shared-with-me folder itself, which is
  // not an empty path.
  if (path.IsEmpty() || name.IsEmpty()) return;
  // The lower-cased key makes paths that differ in case share one record, which a later item then
  // overwrites.
  auto& record = map[Lower(path)];
  if (!record) record = std::make_shared<SharedFolderInfo>();
  const Json::Value& share = item["memberShare"];
  record->nShareNo = Int(share["shareNo"]);
  record->nResourceNo = Int(item["resourceNo"]);
  record->strResourceKey = Text(item["resourceKey"]);
  record->strName = name;
  record->strVirtualPath = path;
  record->strOwnerId = Text(share["ownerId"]);
  const CString ownership = Text(share["ownership"]);
  // Any other ownership text leaves the flag as the record already had it.
  if (ownership == u"R") record->bReadOnly = 1;
  else if (ownership == u"W") record->bReadOnly = 0;
  record->bProtected = item["isProtected"].isBool() && item["isProtected"].asBool();
  record->tInviteDate = Int(item["inviteDate"]) / 1000;
  record->nChildFolderCount = Int(item["childFolderCount"]);
}

void CQuilletServerManager::ApplySharingNode(const Json::Value& item, SharingNodes& map) {
  if (Text(item["folderType"]) != u"my") return;
  const CString path = DrivePathBelow(LocalizedRootNames.MyDrivePath, Text(item["resourcePath"]),
                                      Text(item["resourcePath"]));
  // A resource path of "/" resolves to the drive's root, which gets no sharing record.
  if (path.IsEmpty() || path == LocalizedRootNames.MyDrivePath) return;
  auto& record = map[Lower(path)];
  if (!record) record = std::make_shared<SharingNodeInfo>();
  // Depth 0 asks for the item alone, so anything but one entry leaves the drive without a node.
  // The sharing record below is made regardless.
  if (m_pDrive && !m_pDrive->m_NodeMap.Lookup(path)) {
    // The drive gets a node for the shared item from its own record.
    CResourceObjectList listed;
    if (PROPFIND(path, listed, 0, nullptr) && listed.GetCount() == 1) {
      CNode* node = FindOrAddNode(*m_pDrive, path);
      node->ResetNodeData(nullptr);
      node->ReleaseChildren();
      node->SetServerFileInfo(listed[0]);
    }
  }
  record->strResourceKey = Text(item["resourceKey"]);
  record->strPath = path;
  record->strName = LastName(path);
  record->nKind = Text(item["resourceType"]) == u"folder" ? 2 : 3;
  // The two kinds are separate bits: an item shared both ways adds 1 and 2, giving 3. Bits are
  // only added, so two items with the same path combine theirs.
  if (Present(item["memberShare"])) record->nShareFlags |= 1;
  if (Present(item["linkShare"])) record->nShareFlags |= 2;
}

void CQuilletServerManager::ApplyFavorite(const Json::Value& item, Favorites& map) {
  const CString folderType = Text(item["folderType"]);
  const CString servicePath = Text(item["resourcePath"]);
  CString path;
  if (folderType == u"my") {
    path = DrivePathBelow(LocalizedRootNames.MyDrivePath, servicePath, servicePath);
  } else if (folderType == u"shared") {
    // This lookup can start a refresh of the shared-folder map in the middle of the favourites
    // fetch. That works because the two maps have separate refresh states; a shared-folder fetch
    // must not in turn wait for the favourites. An item whose folder stays unknown is dropped.
    const auto folder = FindSharedFolderByShareNo(Int(item["share"]["shareNo"]));
    if (!folder) return;
    // The shared folder's own segment ("/name/") goes.
    CString rest = servicePath;
    // For "/Team/doc/a.txt" the slashes are at 0 and 5, leaving "doc/a.txt" to be placed below the
    // folder's drive path. "/Team/" leaves nothing and stands for the folder itself.
    const int first = rest.Find(u'/');
    const int second = first < 0 ? -1 : rest.Find(u'/', first + 1);
    if (second >= 0) rest = rest.Mid(second + 1);
    path = rest.IsEmpty() ? folder->strVirtualPath : DrivePathBelow(folder->strVirtualPath, rest, servicePath);
  } else {
    return;
  }
  if (path.IsEmpty()) return;
  const CString type = Text(item["resourceType"]);
  // Checked before the map is touched, since indexing it would leave an empty record for an
  // unknown type.
  if (type != u"file" && type != u"folder") return;
  auto& record = map[Lower(path)];
  if (!record) record = std::make_shared<FavoriteInfo>();
  record->nKind = type == u"file" ? 3 : 2;
  record->strResourceKey = Text(item["resourceKey"]);
  record->strName = LastName(path);
  record->strPath = path;
}

bool CQuilletServerManager::GetSharedFolderMap() {
  OrbCommon::CScopeTimer timer(u"List", u"CQuilletServerManager::GetSharedFolderMap");
  // The fetch must not reach GetSharedFolderMap again, directly or through the Find methods and
  // GetOwnerId: Refresh would see a fetch running and wait for the very one it is in.
  return m_sharedFolders.Refresh([this](SharedFolders& map) {
    std::vector<Json::Value> pages;
    if (!FetchAllPages(u"%s/service/shared/list?sort=name&order=asc&startNum=%d&pagingRow=%d", 8,
                       "CQuilletServerManager::_GetSharedFolderMap", pages))
      return false;
    for (const Json::Value& page : pages)
      for (const Json::Value& item : page) ApplySharedFolder(item, map);
    // Published only once every page has been applied, so a failed fetch leaves the drive's
    // records and the shell list as they were.
    PublishSharedFolders(map);
    return true;
  });
}

bool CQuilletServerManager::GetSharingNodeMap() {
  OrbCommon::CScopeTimer timer(u"List", u"CQuilletServerManager::GetSharingNodeMap");
  return m_sharingNodes.Refresh([this](SharingNodes& map) {
    std::vector<Json::Value> pages;
    if (!FetchAllPages(u"%s/service/share/list?option=D&sort=name&order=asc&startNum=%d&pagingRow=%d", 8,
                       "CQuilletServerManager::_GetSharingNodeMap", pages))
      return false;
    for (const Json::Value& page : pages)
      for (const Json::Value& item : page) ApplySharingNode(item, map);
    // The overlay is replaced just before Refresh installs the snapshot, so for a moment the drive
    // can be ahead of Snapshot().
    if (m_pDrive) ReplaceOverlayRecords(m_pDrive->m_SharingMap, map);
    // A shared item the drive could not describe is no failure of the map.
    SetServerLastError(0);
    return true;
  });
}

bool CQuilletServerManager::GetFavoriteMap() {
  OrbCommon::CScopeTimer timer(u"List", u"CQuilletServerManager::GetFavoriteMap");
  return m_favorites.Refresh([this](Favorites& map) {
    std::vector<Json::Value> pages;
    if (!FetchAllPages(u"%s/service/file/search/protect?searchArea=all&sort=protect&order=desc&startNum=%d"
                       u"&pagingRow=%d&optFields=totalCount",
                       2, "CQuilletServerManager::_GetFavoriteMap", pages))
      return false;
    for (const Json::Value& page : pages)
      for (const Json::Value& item : page) ApplyFavorite(item, map);
    if (m_pDrive) ReplaceOverlayRecords(m_pDrive->m_FavoriteMap, map);
    // Refresh reads the last error after this returns and hands it to waiting callers. A
    // shared-folder lookup that failed for one item would otherwise give them success together
    // with an error.
    SetServerLastError(0);
    return true;
  });
}

bool CQuilletServerManager::RefreshSharedFolder(bool onlyFirst) {
  // With onlyFirst, one earlier success is enough, however old; as long as no refresh has
  // succeeded, each call fetches again.
  return onlyFirst && m_sharedFolders.HasSucceeded() ? true : GetSharedFolderMap();
}

bool CQuilletServerManager::RefreshSharingNode(bool onlyFirst) {
  return onlyFirst && m_sharingNodes.HasSucceeded() ? true : GetSharingNodeMap();
}

bool CQuilletServerManager::RefreshFavorite(bool onlyFirst) {
  return onlyFirst && m_favorites.HasSucceeded() ? true : GetFavoriteMap();
}

std::shared_ptr<SharedFolderInfo> CQuilletServerManager::FindSharedFolderByName(const CString& name) {
  // Round 0 searches the current snapshot and round 1 a refreshed one, so an unknown name costs at
  // most one refresh per call. A null result means either no such folder or a failed refresh.
  for (int round = 0; round < 2; ++round) {
    if (round == 1 && !GetSharedFolderMap()) return nullptr;
    for (const auto& [key, record] : *m_sharedFolders.Snapshot())
      if (record->strName.CompareNoCase(name) == 0) return record;
  }
  return nullptr;
}

std::shared_ptr<SharedFolderInfo> CQuilletServerManager::FindSharedFolderByShareNo(std::int64_t shareNo) {
  // Same two rounds as the search by name. Several favourites from an unknown share can each cause
  // a refresh.
  for (int round = 0; round < 2; ++round) {
    if (round == 1 && !GetSharedFolderMap()) return nullptr;
    for (const auto& [key, record] : *m_sharedFolders.Snapshot())
      if (record->nShareNo == shareNo) return record;
  }
  return nullptr;
}

CString CQuilletServerManager::GetOwnerId(CString path) {
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  // Items under these roots belong to the signed-in user, so no map is needed. The sharing folder
  // itself is not included, just what lies below it.
  if (OrbCommon::IsSameOrSubPath(path, roots.MyDrivePath) || OrbCommon::IsSameOrSubPath(path, roots.NpkiPath) ||
      OrbCommon::IsSubPath(path, roots.SharingPath))
    return m_strUserId;
  if (!OrbCommon::IsSubPath(path, roots.SharedPath)) return CString();
  for (int round = 0; round < 2; ++round) {
    if (round == 1 && !GetSharedFolderMap()) return CString();
    // Matches the shared folder as well as anything below it, so a deep path gets the owner of the
    // share it lies in. An empty result covers both an unknown folder and a failed refresh.
    for (const auto& [key, record] : *m_sharedFolders.Snapshot())
      if (OrbCommon::IsSameOrSubPath(path, record->strVirtualPath)) return record->strOwnerId;
  }
  return CString();
}
