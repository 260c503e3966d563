// Listing: the drive root, the share folder and the recycle bin as views of
// this client, real folders page by page with the service's cursor, and an
// item itself.
#include <json/json.h>

#include <algorithm>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"

namespace {

// These numbers go into numericId of the records made here. They differ from each other, so two
// views in one listing keep distinct numbers although the service has given them none.
constexpr std::int64_t kRootNo = 0x7FFFFFFFFFFFFFFF;
constexpr std::int64_t kMyDriveNo = 0x7FFFFFFFFFFFF100;
constexpr std::int64_t kShareNo = 0x7FFFFFFFFFFFF200;
constexpr std::int64_t kSharedNo = 0x7FFFFFFFFFFFF210;
constexpr std::int64_t kSharingNo = 0x7FFFFFFFFFFFF220;
constexpr std::int64_t kFavoriteNo = 0x7FFFFFFFFFFFF300;
constexpr std::int64_t kRecycleNo = 0x7FFFFFFFFFFFF400;
// Sent as the limit of each page request. PROPFIND_Cursor keeps asking until no cursor comes back,
// so the value sets how many requests a folder takes, not how many items can be listed.
constexpr int kPageSize = 1000;
// Codes of an item query whose key no longer names the item.
constexpr int kStaleKeyCode = 3101;
// Treated like the code above: either one drops the kept key and resolves the path a second time.
constexpr int kStaleParentCode = 4101;

// The reply's "code" as a number (text or integer), 0 for any other form.
int PeekReplyCode(const Json::Value& reply) {
  // Indexing by name needs an object or null, which ParseReply has established before this is
  // called. A missing member reads as null and ends as 0, the same as success.
  const Json::Value& code = reply["code"];
  if (code.isInt()) return code.asInt();
  if (code.isString()) return static_cast<int>(OrbCommon::StringToInt(OrbCommon::Utf8ToWide(code.asCString())));
  return 0;
}

// A missing, null or non-text member gives an empty string, so callers can read optional members
// without testing them first.
CString Text(const Json::Value& value) {
  return value.isString() ? OrbCommon::Utf8ToWide(value.asCString()) : CString();
}
// A number sent as text, a fraction or a value beyond 64 bits gives 0 instead of a conversion
// error.
std::int64_t Int(const Json::Value& value) { return value.isInt64() ? value.asInt64() : 0; }
bool Flag(const Json::Value& value) { return value.isBool() && value.asBool(); }

// Sets only these five fields. Times, share marks and the rest keep the defaults of the freshly
// appended record, so a caller that wants them sets them afterwards, as the NPKI entry does.
void Virtual(CResourceObject& record, const CString& key, std::int64_t number, const CString& path,
             std::int64_t childFolders = 0) {
  record.SetResourceID(key);
  record.numericId = number;
  record.path = path;
  record.isFolder = 1;
  record.childFolderCount = childFolders;
}

// A shortcut file of the shared-by-me or favourite folder.
void Shortcut(CResourceObject& record, const CString& key, const CString& path) {
  // The size is a fixed figure and not measured from a link file. No number or times are set, so
  // these keep their defaults.
  record.SetResourceID(key);
  record.path = path;
  record.isFolder = 0;
  record.size = 4096;
}

// Appends n default records; the first of them is returned.
CResourceObject* Append(CResourceObjectList& list, std::int64_t n) {
  // The count before the addition is the index of the first new record. n must be at least 1,
  // since with 0 this index would lie past the end. _PROPFIND therefore returns early when it has
  // nothing to add.
  const std::int32_t at = list.GetCount();
  list.Add(CResourceObjectList::AllocateBlock(n), n);
  return list[at];
}

// The last component of a service path ("/a/b/" gives "b").
CString LastName(CString path) {
  while (!path.IsEmpty() && (path.Right(1) == u"/" || path.Right(1) == u"\\")) path.Truncate(path.GetLength() - 1);
  // Both searches give -1 when there is no separator, so the start becomes 0 and the whole text is
  // the name. A path made only of separators has been cut to nothing and gives an empty name.
  return path.Mid(std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\')) + 1);
}

// A name that can be a drive path's last component.
bool UsableName(const CString& name) {
  // An empty name comes from a missing resourcePath or one without a last component. "." and ".."
  // would point at the folder itself or its parent once joined to a drive path.
  return !name.IsEmpty() && name != u"." && name != u".." && name.Find(u'\\') < 0 && name.Find(u'\0') < 0;
}

// An item whose virus and copyright marks are not texts cannot be shown
// safely: the call fails instead of guessing them.
bool HasMarks(const Json::Value& item) {
  // The object test comes first because JsonCpp does not allow lookup by name on an array or a
  // plain value. A reply without a result is refused here too.
  if (item.isObject() && item["virus"].isString() && item["copyright"].isString()) return true;
  OrbCommon::WriteLogText(u"Error", u"JSon Parsing fails!");
  SetServerLastError(kServerReplyNotJson);
  return false;
}

}  // namespace

// Expects a fresh record and an item that passed HasMarks. _PROPFIND uses the outcome as it is,
// while PROPFIND_WithOption afterwards replaces the path, type, folder count and a file's share
// mark with values of its own.
void CQuilletServerManager::FillRecord(CResourceObject& record, const Json::Value& item, const CString& folderPath) {
  record.SetResourceID(Text(item["resourceKey"]));
  record.numericId = Int(item["resourceNo"]);
  CString parent = folderPath;
  // The root path already ends in a backslash and must not get a second one: "\" and "a" give
  // "\a", while "\Docs" and "a" give "\Docs\a".
  if (parent.Right(1) != u"\\") parent += u"\\";
  record.path = parent + LastName(Text(item["resourcePath"]));
  // Any type other than exactly "folder", a missing one included, makes the record a file, and
  // that choice decides which share rule below applies.
  record.isFolder = Text(item["resourceType"]) == u"folder" ? 1 : 0;
  record.fileType = Text(item["folderType"]);
  const Json::Value& share = item["memberShare"];
  if (!record.isFolder && m_pDrive) {
    // A file is shared as the listed folder is.
    record.isShared = 0;
    // A folder without a node, or with node data of another class, leaves the file unshared.
    if (CNode* folder = m_pDrive->m_NodeMap.Lookup(folderPath))
      if (const auto* data = dynamic_cast<const CQuilletNodeData*>(folder->m_pNodeData)) record.isShared = data->m_bMemberShare;
  } else if (record.isFolder && !share.isNull() && item.isMember("memberShare")) {
    // Any non-null memberShare marks the folder as shared, even one that is not an object. The
    // details below are read only from an object, so otherwise they keep their defaults.
    record.isShared = 1;
  }
  if (record.isFolder && share.isObject()) {
    record.isShared = 1;
    record.isRoot = Flag(share["isRoot"]);
    record.shareNumber = Int(share["shareNo"]);
    record.ownerName = Text(share["ownerId"]);
  }
  // Present and not null: even false marks a link share.
  record.hasLink = item.isMember("linkShare") && !item["linkShare"].isNull() ? 1 : 0;
  record.isProtected = Flag(item["isProtected"]);
  record.isPasswordLocked = Flag(item["isPasswordLocked"]);
  // The suffix the push handlers and the sync engine expect of locked items.
  if (record.isPasswordLocked) record.path += u".zovid";
  // Every text but "none" blocks the item, an unknown one included. A missing mark would read as
  // blocked as well, which is why HasMarks runs before this method.
  record.isBlocked = Text(item["virus"]) != u"none";
  record.isCopyrightMarked = Text(item["copyright"]) == u"Y";
  record.isUploaded = Flag(item["isUploaded"]);
  record.childFolderCount = Int(item["childFolderCount"]);
  // The integer division drops the last three digits: 1700000000123 becomes 1700000000. A missing
  // date gives 0.
  record.createdTime = Int(item["createDate"]) / 1000;
  record.modifiedTime = Int(item["updateDate"]) / 1000;
  record.size = Int(item["resourceSize"]);
  record.hasThumbnail = Flag(item["isThumbnail"]);
  // The token is taken only from an object, so an item without photo data keeps the default token.
  if (item["photo"].isObject()) record.thumbnailToken = Text(item["photo"]["authToken"]);
}

// Fetches one page and appends it to list without clearing what earlier pages left there. The
// cursor goes both ways: empty on entry asks for the first page, and on return it holds the next
// page's cursor or is empty after the last. A page that fails adds no records.
int CQuilletServerManager::_PROPFIND(const CString& key, const CString& path, CResourceObjectList& list,
                                     CString& cursor, int limit) {
  SetServerLastError(0);
  CString url;
  // The cursor parameter is left out of the first request. Key and cursor are encoded because they
  // are put into the query as values and may hold characters with a meaning there.
  if (cursor.IsEmpty())
    url.Format(u"%s/service/addon/file/list?resourceKey=%s&limit=%d", m_strServiceHost.GetString(),
               OrbCommon::QueryValueEncode(key).GetString(), limit);
  else
    url.Format(u"%s/service/addon/file/list?resourceKey=%s&cursor=%s&limit=%d", m_strServiceHost.GetString(),
               OrbCommon::QueryValueEncode(key).GetString(), OrbCommon::QueryValueEncode(cursor).GetString(), limit);
  QuilletRequest request(*this, url);
  if (!Exchange(request, "CQuilletServerManager::_PROPFIND")) return 0;
  // A 2xx reply that is not JSON reads as an empty last page.
  Json::Value reply(Json::objectValue);
  if (!ParseReply(request, reply)) {
    // ParseReply has just recorded an error, which must not stay behind a call that returns 1.
    // Emptying the cursor ends the loop in PROPFIND_Cursor; the old one would look like a cursor
    // that did not advance.
    SetServerLastError(0);
    cursor.Empty();
    return 1;
  }
  if (ReplyCode(reply, "CQuilletServerManager::_PROPFIND", true) != 0) return 0;
  const Json::Value& result = reply["result"];
  // A missing result or nextCursor reads as empty text and so as the last page.
  cursor = Text(result["nextCursor"]);
  const Json::Value& items = result["list"];
  // Without a list the page adds nothing, but the cursor just read stays in force and the caller
  // goes on with it.
  if (!items.isArray()) return 1;
  // Items are checked before any record is allocated, which gives the exact block size and keeps
  // list unchanged when a later item fails. The pointers refer into reply, so they must not
  // outlive it.
  std::vector<const Json::Value*> usable;
  for (const Json::Value& item : items) {
    // A server name becomes a drive path: one that cannot be is left out.
    if (!UsableName(LastName(Text(item["resourcePath"])))) {
      OrbCommon::WriteLog(u"Error", u"Unusable item name in folder: %s", path.GetString());
      continue;
    }
    // One item without its marks fails the whole page, whereas an unusable name costs only that
    // item. The name is tested first, so an item skipped for its name is not asked for its marks.
    if (!HasMarks(item)) return 0;
    usable.push_back(&item);
  }
  if (usable.empty()) return 1;
  // Index of this page's first record. If the caller's placeholder and a full first page of 1000
  // usable items are in the list, the second page starts at 1001.
  const std::int32_t at = list.GetCount();
  Append(list, static_cast<std::int64_t>(usable.size()));
  for (std::size_t i = 0; i < usable.size(); ++i) FillRecord(*list[at + static_cast<std::int32_t>(i)], *usable[i], path);
  return 1;
}

// The maps are keyed by the items' own paths, not by their shortcuts' paths:
// a drive finds the shortcut among the nodes it made, a manager without one
// by the item's name.
void CQuilletServerManager::FindShortcut(const CString& path, bool sharing, CResourceObjectList& list) {
  // Appends one shortcut record when a match is found. Without a match the list stays as it is and
  // no error is set, so callers report success with an empty list.
  if (m_pDrive) {
    CLockedMap<CString, CNode*>& shortcuts = sharing ? m_pDrive->m_SharingShortcutMap : m_pDrive->m_FavoriteShortcutMap;
    CString target, shortcutPath;
    {
      // The lock covers only the search. Key and path are copied out so that the item's record is
      // looked up after it is released.
      OrbCommon::CLockGuard guard(shortcuts.Lock());
      // The map cannot be asked directly, because the requested path is held in the node and not
      // in the key. Hence the walk over all entries until one fits.
      for (const auto& [key, node] : shortcuts.Map())
        if (node && OrbCommon::IsSamePath(node->m_ClientPath, path)) {
          target = key;
          shortcutPath = node->m_ClientPath;
          break;
        }
    }
    // The shortcut's id is its item's, read from the item's record: a
    // listing may be setting the node's own at the same time.
    SharedItemRecord item;
    // The shortcut may be known while its item is no longer in the item map; then nothing is
    // appended.
    if (target.IsEmpty() || !(sharing ? m_pDrive->m_SharingMap : m_pDrive->m_FavoriteMap).Lookup(target, item)) return;
    Shortcut(*Append(list, 1), CString(u"Shortcuts_") + item.id, shortcutPath);
    return;
  }
  const CString name = LastName(path);
  // Compares without regard to case: a record named "Report" answers a request for "report.lnk".
  // If several records share a name, the first in the map's order is taken.
  auto find = [&](const auto& map) {
    for (const auto& [key, record] : *map)
      if ((record->strName + u".lnk").CompareNoCase(name) == 0) {
        Shortcut(*Append(list, 1), record->strResourceKey, record->strPath);
        return;
      }
  };
  if (sharing) find(SharingNodeSnapshot());
  else find(FavoriteSnapshot());
}

// Depth 0 gives the item itself and depth 1 the folder's contents; any other depth returns 0. The
// option is released first, so the caller must not use it afterwards, whatever the result.
int CQuilletServerManager::PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater* option) {
  ReleaseAPIParameter(option);
  if (depth == 0) return PROPFIND_WithOption(path, list, false);
  if (depth != 1 || !PROPFIND_Cursor(path, list)) return 0;
  // Reached only after a complete listing. One that broke off on a later page returns above.
  ForgetListedMisses(list);
  return 1;
}

// Returns 1 with an empty list for a name that cannot exist in a view, and 0 when the lookup or
// the request failed. The views are answered first, because they have no item on the service to
// ask for. retried limits the stale-key recovery to one repetition.
int CQuilletServerManager::PROPFIND_WithOption(CString path, CResourceObjectList& list, bool retried) {
  OrbCommon::CScopeTimer timer(u"PROPFIND", u"");
  OrbCommon::WriteLog(u"PROPFIND", u"Path: %s, Depth: %d", path.GetString(), 0);
  SetServerLastError(0);
  list.Clear();
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  if (path.IsEmpty() || OrbCommon::IsSamePath(path, u"\\")) {
    // The 4 stands for the views PROPFIND_Cursor always puts under the root: the drive, the share
    // folder, the favourites and the recycle bin. The optional NPKI folder is not counted.
    Virtual(*Append(list, 1), VIRTUAL_ROOT_ID, kRootNo, u"\\", 4);
    return 1;
  }
  if (OrbCommon::IsSamePath(path, roots.SharePath)) {
    Virtual(*Append(list, 1), VIRTUAL_SHARE_FOLDER_ID, kShareNo, path, 2);
    return 1;
  }
  if (OrbCommon::IsSamePath(path, roots.SharedPath)) {
    // The refresh comes before the snapshot so that the count can reflect it. Its error is cleared
    // because the folder is answered from the snapshot even if the refresh failed.
    RefreshSharedFolder(true);
    SetServerLastError(0);
    Virtual(*Append(list, 1), VIRTUAL_SHARED_FOLDER_ID, kSharedNo, path,
            static_cast<std::int64_t>(SharedFolderSnapshot()->size()));
    return 1;
  }
  if (OrbCommon::IsSamePath(path, roots.SharingPath)) {
    // The sharing and favourite counts come from the snapshots as they stand; only listing those
    // folders refreshes them.
    Virtual(*Append(list, 1), VIRTUAL_SHARING_FOLDER_ID, kSharingNo, path,
            static_cast<std::int64_t>(SharingNodeSnapshot()->size()));
    return 1;
  }
  if (OrbCommon::IsSamePath(path, roots.FavoritePath)) {
    Virtual(*Append(list, 1), VIRTUAL_FAVORITE_ID, kFavoriteNo, path,
            static_cast<std::int64_t>(FavoriteSnapshot()->size()));
    return 1;
  }
  if (OrbCommon::IsSamePath(path, roots.RecycleBinPath)) {
    Virtual(*Append(list, 1), VIRTUAL_RECYCLE_ID, kRecycleNo, path);
    return 1;
  }
  const bool sharing = OrbCommon::IsDirectChildPath(path, roots.SharingPath);
  if (sharing || OrbCommon::IsDirectChildPath(path, roots.FavoritePath)) {
    // These two folders show nothing but shortcut files, so another extension cannot name an
    // entry: the answer is an empty list, without a search or a request.
    if (OrbCommon::GetPathPart(path, 5).CompareNoCase(u"lnk") != 0) return 1;
    FindShortcut(path, sharing, list);
    return 1;
  }
  if (OrbCommon::IsDirectChildPath(path, roots.RecycleBinPath)) return 1;
  if (OrbCommon::IsDirectChildPath(path, roots.SharedPath)) {
    // Refreshed before PathToID resolves the path. The error is cleared so that only the lookup
    // and the request below decide the outcome.
    RefreshSharedFolder(true);
    SetServerLastError(0);
  }

  int folder = 0, failed = 0;
  // An empty key alone does not tell a failed lookup from a missing item. failed separates them: a
  // failure returns without touching the last error, a missing item gets kServerNoItem.
  const CString key = PathToID(path, &folder, &failed, 0);
  if (failed) return 0;
  if (key.IsEmpty()) {
    SetServerLastError(kServerNoItem);
    return 0;
  }
  // Such keys are this client's own, so the service is not asked about them. The comparison takes
  // the prefix's 8 characters.
  if (key.Left(8) == u"VIRTUAL_") {
    Virtual(*Append(list, 1), key, 0, path);
    return 1;
  }
  QuilletRequest request(*this, m_strServiceHost + u"/service/file/get?resourceKey=" + OrbCommon::QueryValueEncode(key) +
                                    u"&resourceOption=photo");
  if (!Exchange(request, "CQuilletServerManager::PROPFIND_WithOption")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  // Read without logging, alerting or setting the last error, so a stale key that can be recovered
  // leaves no failure behind. ReplyCode does all that below for the codes that count.
  const int code = PeekReplyCode(reply);
  if ((code == kStaleKeyCode || code == kStaleParentCode) && !retried) {
    // The key the drive keeps is stale: forget it and resolve it once more.
    OrbCommon::WriteLog(u"PROPFIND", u"Response fails (retry): %d, Path: %s, %s in %s %d", code, path.GetString(),
                        u"CQuilletServerManager::PROPFIND_WithOption", u"QuilletListing.cpp", __LINE__);
    if (m_pDrive) {
      // The drive holds the key in the node and in the path map. Both are cleared, since either
      // one left in place could supply the stale key again.
      if (CNode* node = m_pDrive->m_NodeMap.Lookup(path)) node->SetID(CString());
      m_pDrive->m_PathIDMap.RemovePath(path, false);
    }
    // With retried set, a second stale code falls through to ReplyCode and fails the call, so the
    // recursion goes one level deep at most.
    return PROPFIND_WithOption(path, list, true);
  }
  if (ReplyCode(reply, "CQuilletServerManager::PROPFIND_WithOption", true) != 0) return 0;
  const Json::Value& item = reply["result"];
  if (!HasMarks(item)) return 0;
  // Appended only after every check has passed, so a refused reply leaves the list empty.
  CResourceObject& record = *Append(list, 1);
  const CString parent = OrbCommon::GetParentPath(path, u"\\");
  FillRecord(record, item, parent);
  // The caller gets back the path it asked for, in its own spelling, instead of the one FillRecord
  // built from the server's name and the locked-item suffix. The type and folder count come from
  // other members than in a folder listing.
  record.path = path;
  record.fileType = Text(item["fileType"]);
  record.childFolderCount = Int(item["totalFolderCount"]);
  if (!record.isFolder) {
    // A file is shared as its parent folder's node says, whatever it says itself.
    record.isShared = 0;
    if (m_pDrive)
      if (CNode* node = m_pDrive->m_NodeMap.Lookup(parent))
        if (const auto* data = dynamic_cast<const CQuilletNodeData*>(node->m_pNodeData))
          record.isShared = data->m_bMemberShare;
  }
  return 1;
}

// In folder listings index 0 is a placeholder record and the contents start at 1, so each count
// below is one higher than the number of entries. The recycle bin gives only its own record, and a
// shortcut path gives at most one record without a placeholder.
int CQuilletServerManager::PROPFIND_Cursor(CString path, CResourceObjectList& list) {
  OrbCommon::CScopeTimer timer(u"PROPFIND", u"CQuilletServerManager::PROPFIND_Cursor");
  SetServerLastError(0);
  GetRootFolderKind(path);
  list.Clear();
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  if (OrbCommon::IsSamePath(path, u"\\")) {
    // A separate list, because the nested PROPFIND clears the one it is given. npki points into
    // it, so it must live until the entry has been copied.
    CResourceObjectList certificate;
    CResourceObject* npki = nullptr;
    // Success is not enough here, since an item query can succeed with an empty list; hence the
    // test for exactly one record.
    if (m_pDrive && m_pDrive->IsUsingJointCertificate() && PROPFIND(roots.NpkiPath, certificate, 0, nullptr) &&
        certificate.GetCount() == 1)
      npki = certificate[0];
    SetServerLastError(0);
    // The placeholder and four views make 5, and the NPKI folder takes index 5 as the sixth. An
    // error from looking for it was cleared above, as the root can be listed without it.
    Append(list, npki ? 6 : 5);
    Virtual(*list[1], PathToID(roots.MyDrivePath), kMyDriveNo, roots.MyDrivePath, 1);
    // PathToID may have left an error, which would otherwise stay set behind a listing that
    // succeeds.
    SetServerLastError(0);
    Virtual(*list[2], VIRTUAL_SHARE_FOLDER_ID, kShareNo, roots.SharePath, 2);
    Virtual(*list[3], VIRTUAL_FAVORITE_ID, kFavoriteNo, roots.FavoritePath);
    Virtual(*list[4], VIRTUAL_RECYCLE_ID, kRecycleNo, roots.RecycleBinPath);
    if (npki) {
      Virtual(*list[5], npki->id, npki->numericId, u"\\NPKI");
      list[5]->createdTime = npki->createdTime;
      list[5]->modifiedTime = npki->modifiedTime;
    }
    return 1;
  }
  if (OrbCommon::IsSamePath(path, roots.SharePath)) {
    Append(list, 3);
    Virtual(*list[1], VIRTUAL_SHARED_FOLDER_ID, kSharedNo, roots.SharedPath, 1);
    Virtual(*list[2], VIRTUAL_SHARING_FOLDER_ID, kSharingNo, roots.SharingPath);
    return 1;
  }
  if (OrbCommon::IsSamePath(path, roots.SharedPath)) {
    if (m_pDrive)
      m_pDrive->RefreshSharedFolder(1);
    else
      RefreshSharedFolder(true);
    SetServerLastError(0);
    // The count and the loop use the same snapshot, so the index cannot run past the records
    // appended.
    const auto map = SharedFolderSnapshot();
    Append(list, static_cast<std::int64_t>(map->size()) + 1);
    std::int32_t i = 1;
    for (const auto& [key, record] : *map) {
      CResourceObject& entry = *list[i++];
      entry.SetResourceID(record->strResourceKey);
      entry.numericId = record->nResourceNo;
      entry.path = record->strVirtualPath;
      entry.isFolder = 1;
      entry.isReadOnly = record->bReadOnly;
      entry.isProtected = record->bProtected;
      // The invitation date is the only date taken from the record, so it serves as both times.
      entry.createdTime = entry.modifiedTime = record->tInviteDate;
      entry.childFolderCount = record->nChildFolderCount;
    }
    return 1;
  }
  auto copyShortcuts = [&](const auto& map) {
    Append(list, static_cast<std::int64_t>(map->size()) + 1);
    std::int32_t i = 1;
    for (const auto& [key, record] : *map) Shortcut(*list[i++], record->strResourceKey, record->strPath);
    return 1;
  };
  // A drive lists the shortcut files it made for the items: their names are
  // the items' own, made unique, with ".lnk".
  auto listShortcuts = [&](CLockedMap<CString, CNode*>& shortcuts) {
    // Held from the count to the last entry: a shortcut added in between would make the loop write
    // past the appended records.
    OrbCommon::CLockGuard guard(shortcuts.Lock());
    Append(list, static_cast<std::int64_t>(shortcuts.Map().size()) + 1);
    std::int32_t i = 1;
    for (const auto& [target, node] : shortcuts.Map()) Shortcut(*list[i++], node->m_ID, node->m_ClientPath);
    return 1;
  };
  if (OrbCommon::IsSamePath(path, roots.SharingPath)) {
    if (m_pDrive) {
      m_pDrive->RefreshSharingNode(1);
      // A failed refresh does not fail the listing; the shortcuts already known are shown.
      SetServerLastError(0);
      return listShortcuts(m_pDrive->m_SharingShortcutMap);
    }
    RefreshSharingNode(true);
    SetServerLastError(0);
    return copyShortcuts(SharingNodeSnapshot());
  }
  if (OrbCommon::IsSamePath(path, roots.FavoritePath)) {
    if (m_pDrive) {
      m_pDrive->RefreshFavorite();
      SetServerLastError(0);
      return listShortcuts(m_pDrive->m_FavoriteShortcutMap);
    }
    RefreshFavorite(true);
    SetServerLastError(0);
    return copyShortcuts(FavoriteSnapshot());
  }
  if (OrbCommon::IsSamePath(path, roots.RecycleBinPath)) {
    Virtual(*Append(list, 1), VIRTUAL_RECYCLE_ID, kRecycleNo, roots.RecycleBinPath);
    return 1;
  }
  const bool sharing = OrbCommon::IsDirectChildPath(path, roots.SharingPath);
  if (sharing || OrbCommon::IsDirectChildPath(path, roots.FavoritePath)) {
    if (OrbCommon::GetPathPart(path, 5).CompareNoCase(u"lnk") != 0) return 1;
    FindShortcut(path, sharing, list);
    return 1;
  }
  if (OrbCommon::IsDirectChildPath(path, roots.RecycleBinPath)) return 1;

  int folder = 0, failed = 0;
  const CString key = PathToID(path, &folder, &failed, 1);
  if (failed) return 0;
  if (key.IsEmpty()) {
    // Unlike the item query, a folder without a key is logged and answered as empty, with success.
    // Not even the placeholder is appended.
    OrbCommon::WriteLog(u"PathID", u"ClientPathID(%s) is empty! - %s in %s %d", path.GetString(),
                        u"CQuilletServerManager::PROPFIND_Cursor", u"QuilletListing.cpp", __LINE__);
    return 1;
  }
  Append(list, 1);
  CString cursor;
  do {
    // _PROPFIND overwrites the cursor, so the one sent is kept for comparison. Sending "A" and
    // getting "A" back ends the listing with an error, while getting "B" or nothing is normal.
    const CString sent = cursor;
    // On failure the records of earlier pages stay in the list, so a caller must not take its
    // contents as complete when 0 is returned.
    if (!_PROPFIND(key, path, list, cursor, kPageSize)) return 0;
    if (!cursor.IsEmpty() && cursor == sent) {
      // The same cursor again would page forever.
      OrbCommon::WriteLog(u"Error", u"Listing cursor did not advance, Path: %s", path.GetString());
      SetServerLastError(kQuilletLaterPageFailed);
      return 0;
    }
  } while (!cursor.IsEmpty());
  return 1;
}
