/*
 * Answers the storage requests of the test server from an in-memory store. ServeStorage locks the
 * store, checks the session cookie and picks a handler by path; the handler reads the query,
 * changes or reads the store and writes the one reply. Items live in an ordered map keyed by full
 * path, with the root folder as the empty path and others as "/a/b" without a trailing slash, so a
 * subtree is the path itself plus whatever begins with path + "/". Requests name items by resource
 * key, which ByKey turns back into a path. Deleted subtrees wait in the trash until they are
 * restored or removed.
 */
#include "testserver/storage/StorageApi.h"

#include "testserver/storage/TermsPages.h"

#include "testserver/ByteRange.h"
#include "testserver/Http.h"
#include "testserver/Util.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <algorithm>
#include <vector>

namespace ts::storage {

namespace {

// "code" is a number under "/file/", text elsewhere.
json Ok(bool api, json result) {
  json body = {{"message", "success"}, {"result", std::move(result)}};
  body["code"] = api ? json(0) : json("0");
  return body;
}

// Most refusals go out with HTTP status 200 and are told apart only by "code": Fail(true, 1011, …)
// gives the number 1011, Fail(false, 1011, …) the text "1011".
json Fail(bool api, int code, const std::string& message) {
  json body = {{"message", message}};
  body["code"] = api ? json(code) : json(std::to_string(code));
  return body;
}

// Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is the name.
std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// "/a/b" gives "/a" and "/a" gives "", which is the root's key. The root is its own parent, so
// loops that climb must stop at the empty path themselves.
std::string Parent(const std::string& path) {
  const size_t at = path.rfind('/');
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

// Scans the whole map, as only paths are indexed; null when no item has the key. The pointer goes
// into the map, so it holds only while the lock is held and until that entry is erased: callers
// that erase copy the path and key first.
const std::pair<const std::string, StorageItem>* ByKey(StorageStore& s, const std::string& key) {
  for (const auto& entry : s.items)
    if (entry.second.key == key) return &entry;
  return nullptr;
}

// The fields in "extra" are written last and so replace the fixed ones of the same name; this is
// how "isProtected" set by "/service/file/update" wins over the false here. A folder's path gets a
// trailing slash, and the root is "/".
json Record(const std::string& path, const StorageItem& item) {
  json r = {{"resourceKey", item.key},
            {"resourceNo", item.number},
            {"resourcePath", path.empty() ? "/" : path + (item.folder ? "/" : "")},
            {"resourceType", item.folder ? "folder" : "file"},
            {"resourceSize", item.size},
            {"createDate", item.created},
            {"updateDate", item.updated},
            {"virus", "none"},
            {"copyright", "N"},
            {"isProtected", false},
            {"isPasswordLocked", false},
            {"isUploaded", true},
            {"childFolderCount", 0},
            {"linkShare", false}};
  if (item.extra.is_object())
    for (auto it = item.extra.begin(); it != item.extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

// Direct children only, in the map's path order. That order is the same from call to call, which
// the offsets in List's cursors depend on. The root is skipped because Parent("") is "" and it
// would count as its own child.
std::vector<const std::pair<const std::string, StorageItem>*> Children(StorageStore& s, const std::string& folder) {
  std::vector<const std::pair<const std::string, StorageItem>*> out;
  for (const auto& entry : s.items)
    if (!entry.first.empty() && Parent(entry.first) == folder) out.push_back(&entry);
  return out;
}

// Turns a path into a resource key. A trailing slash asks for a folder: "/a/" looks for the folder
// "/a", while "/a" finds only a file. "/" becomes the empty path, the root.
void Convert(StorageStore& s, const Query& q, Reply& reply) {
  std::string path = q.Text("path");
  const bool folderForm = path.size() > 1 && path.back() == '/';
  if (folderForm) path.pop_back();
  if (path == "/") path.clear();
  const bool noCase = q.Text("pathCaseInsensitive") == "true";
  if (q.Id("userId") != s.user.value("userId", std::string())) return reply.Json(200, Fail(true, 1002, "bad user"));
  if (q.Has("shareNo")) {
    // Paths below a shared folder are relative to it; the owner must match.
    const std::string share = q.Id("shareNo"), owner = q.Id("ownerId");
    // Looks for the item whose "memberShare" has both the number and the owner, and puts its path
    // in front: with the share at "/Team", the path "/x" becomes "/Team/x". An empty base means
    // that no share matched.
    std::string base;
    for (const auto& [p, item] : s.items)
      if (item.extra.is_object() && item.extra.contains("memberShare") &&
          std::to_string(item.extra["memberShare"].value("shareNo", int64_t(-1))) == share &&
          item.extra["memberShare"].value("ownerId", std::string()) == owner)
        base = p;
    if (base.empty()) return reply.Json(200, Fail(true, 1011, "not found"));
    path = base + path;
  }
  // A path match of the wrong kind does not end the search, because without case several items can
  // match: with a folder "/A" and a file "/a", "/a/" must find the folder and "/a" the file.
  for (const auto& [p, item] : s.items) {
    const bool same = noCase ? EqualsNoCase(p, path) : p == path;
    if (!same) continue;
    // The folder form names folders only, the other form files only.
    if (item.folder != (folderForm || path.empty())) continue;
    return reply.Json(200, Ok(true, {{"resourceKey", item.key}}));
  }
  reply.Json(200, Fail(true, 1011, "not found"));
}

// A folder named "resourceName" in the folder "resourceKey".
void MakeFolder(StorageStore& s, const Query& q, Reply& reply) {
  const auto* parent = ByKey(s, q.Id("resourceKey"));
  if (!parent || !parent->second.folder) return reply.Json(200, Fail(true, 1011, "no such folder"));
  const std::string name = q.Text("resourceName");
  // A slash in the name would make a path whose parent folder may not exist, and the map relies on
  // one name per level.
  if (name.empty() || name.find('/') != std::string::npos) return reply.Json(200, Fail(true, 9001, "bad name"));
  const std::string path = parent->first + "/" + name;
  if (s.items.count(path)) return reply.Json(200, Fail(true, 1012, "already there"));
  // One above the highest number in the store, or 1 at the least; the key is made from it. With
  // items 3 and 7 the new folder is number 8 with the key "K8".
  int64_t number = 1;
  for (const auto& [p, item] : s.items) number = std::max(number, item.number + 1);
  s.items[path] = StorageItem{.key = "K" + std::to_string(number), .folder = true, .number = number};
  reply.Json(200, Ok(true, {{"resourceKey", s.items[path].key}}));
}

// The item "resourceKey" and everything below it, into the trash
// ("deleteType" normal) or for good (complete).
void DeleteItem(StorageStore& s, const Query& q, Reply& reply) {
  const auto* entry = ByKey(s, q.Id("resourceKey"));
  // The root has the empty path and cannot be deleted.
  if (!entry || entry->first.empty()) return reply.Json(200, Fail(true, 1011, "no such item"));
  const std::string type = q.Text("deleteType"), force = q.Text("forceDelete");
  // Both texts must be one of the known values. "forceDelete" is checked for its form only and
  // changes nothing in what follows.
  if ((type != "normal" && type != "complete") || (force != "true" && force != "false"))
    return reply.Json(200, Fail(true, 9001, "bad deletion"));
  // A copy, since the loop below erases the entry that the pointer leads to.
  const std::string path = entry->first;
  if (type == "normal") {
    const StorageItem& item = entry->second;
    // The trash record describes only the deleted item itself; its subtree goes to trashContent
    // under the same key. "path" is kept for RestoreTrash and taken out before a client sees the
    // record. The clock moves on by 1000 for each deletion, so later deletions sort as newer even
    // within the same moment.
    s.trash.push_back({{"path", path},
                       {"resourceKey", item.key},
                       {"resourceNo", item.number},
                       {"resourceType", item.folder ? "folder" : "file"},
                       {"resourceSize", item.size},
                       {"resourceName", Name(path)},
                       {"originalPath", Parent(path) + "/"},
                       {"updateDate", item.updated},
                       {"deleteDate", s.deleteClock += 1000}});
  }
  // Null for a complete deletion, in which case the loop erases without keeping anything. The key
  // has to be read here, before the entry is gone.
  std::map<std::string, StorageItem>* content = type == "normal" ? &s.trashContent[entry->second.key] : nullptr;
  for (auto it = s.items.begin(); it != s.items.end();) {
    // The slash after the path keeps siblings apart: deleting "/a" takes "/a/x" but leaves "/ab".
    if (it->first == path || it->first.rfind(path + "/", 0) == 0) {
      if (content) (*content)[it->first] = it->second;
      it = s.items.erase(it);
    } else {
      ++it;
    }
  }
  reply.Json(200, Ok(true, json::object()));
}

// A page of the trash, newest deletion first.
void WasteList(StorageStore& s, const Query& q, Reply& reply) {
  bool ok = true;
  const int64_t start = q.Int("startNum", 0, ok), rows = q.Int("pagingRow", 0, ok);
  if (!ok || start < 0 || rows <= 0 || q.Text("sort") != "delete" || q.Text("order") != "desc")
    return reply.Json(200, Fail(false, 9001, "bad paging"));
  // Sorts a copy, so the store's own order stays as it is; records with the same date keep their
  // order in the trash.
  std::vector<json> all(s.trash.begin(), s.trash.end());
  std::stable_sort(all.begin(), all.end(), [](const json& a, const json& b) {
    return a.value("deleteDate", int64_t(0)) > b.value("deleteDate", int64_t(0));
  });
  json list = json::array();
  // Start 20 with 10 rows gives the records 20 to 29. A start past the end gives an empty list,
  // still with the full count.
  for (int64_t i = start; i < int64_t(all.size()) && i < start + rows; ++i) {
    json record = all[size_t(i)];
    record.erase("path");
    list.push_back(record);
  }
  reply.Json(200, Ok(false, {{"list", list}, {"totalCount", all.size()}}));
}

// Puts the trashed item "resourceKey" back where it was, or into the
// folder "toParentKey"; an item of that name there refuses it (1007/1006).
void RestoreTrash(StorageStore& s, const Query& q, Reply& reply) {
  const std::string key = q.Id("resourceKey");
  auto at = std::find_if(s.trash.begin(), s.trash.end(),
                         [&](const json& t) { return t.value("resourceKey", std::string()) == key; });
  if (at == s.trash.end()) return reply.Json(200, Fail(true, 2006, "no such trashed item"));
  const std::string from = at->value("path", std::string());
  std::string to = from;
  if (q.Has("toParentKey")) {
    const auto* parent = ByKey(s, q.Id("toParentKey"));
    if (!parent || !parent->second.folder) return reply.Json(200, Fail(true, 1011, "no such folder"));
    to = parent->first + "/" + Name(from);
  }
  // The code follows the kind of the trashed item, not of the item in its place: 1006 for a
  // folder, 1007 for a file. The check comes before any change, so a refused restore leaves store
  // and trash as they were.
  if (s.items.count(to)) return reply.Json(200, Fail(true, at->value("resourceType", "") == "folder" ? 1006 : 1007, "taken"));
  // Folders on the way back are made as needed.
  for (size_t p = to.find('/', 1); p != std::string::npos; p = to.find('/', p + 1))
    if (!s.items.count(to.substr(0, p))) {
      // Worked out anew for each missing folder, so that the one made just before is counted. For
      // "/a/b/c" the loop looks at "/a" and then "/a/b", never at the item itself.
      int64_t number = 1;
      for (const auto& [path, item] : s.items) number = std::max(number, item.number + 1);
      s.items[to.substr(0, p)] = StorageItem{.key = "K" + std::to_string(number), .folder = true, .number = number};
    }
  std::map<std::string, StorageItem> content = std::move(s.trashContent[key]);
  s.trashContent.erase(key);
  // A trash record can be there without kept content, for example when it was not put there by
  // DeleteItem. The item is then built from the record alone, and as it has no bytes, Download
  // makes them up from the size.
  if (content.empty()) {
    StorageItem item{.key = key, .folder = at->value("resourceType", "") == "folder",
                     .size = at->value("resourceSize", int64_t(0)), .number = at->value("resourceNo", int64_t(0)),
                     .extra = at->value("extra", json::object())};
    content[from] = item;
  }
  // Swaps the old root of the subtree for the new one: from "/a/d" to "/b/d", "/a/d/x" becomes
  // "/b/d/x" and the item itself exactly "/b/d". Keys and numbers stay the same.
  for (auto& [path, item] : content) s.items[to + path.substr(from.size())] = item;
  // Done last, because the fields of the record are read through this iterator up to here.
  s.trash.erase(at);
  reply.Json(200, Ok(true, json::object()));
}

// Deletes the trashed item "resourceKey" for good, or with
// "resourceKeyType=id" and the user's id the whole trash.
void DeleteTrash(StorageStore& s, const Query& q, Reply& reply) {
  const std::string key = q.Id("resourceKey");
  if (q.Has("resourceKeyType")) {
    // In this form "resourceKey" carries the user's id and not an item's key, and it must be the
    // signed-in user's.
    if (q.Text("resourceKeyType") != "id" || key != s.user.value("userId", std::string()))
      return reply.Json(200, Fail(true, 9001, "bad user"));
    s.trash = json::array();
    s.trashContent.clear();
    return reply.Json(200, Ok(true, json::object()));
  }
  auto at = std::find_if(s.trash.begin(), s.trash.end(),
                         [&](const json& t) { return t.value("resourceKey", std::string()) == key; });
  if (at == s.trash.end()) return reply.Json(200, Fail(true, 2006, "no such trashed item"));
  s.trash.erase(at);
  // Record and kept content go together; content left behind would have no record to restore it
  // by.
  s.trashContent.erase(key);
  reply.Json(200, Ok(true, json::object()));
}

// The thumbnail host: "/<resource number>?type=f200_200_r&recycle=<name>".
bool Thumbnail(StorageStore& s, const std::string& path, const Query& q, Reply& reply) {
  // Tried after the named requests, so it must say false for whatever is not a thumbnail: the path
  // has to be a slash and digits only, such as "/123", with the expected query.
  if (path.size() < 2 || path.find_first_not_of("0123456789", 1) != std::string::npos) return false;
  if (q.Text("type") != "f200_200_r" || !q.Has("recycle")) return false;
  const auto it = s.thumbnails.find(std::stoll(path.substr(1)));
  if (s.thumbnailMarker) reply.Response().set("Thumb_response", "1");
  // An unknown number is still a 200 with the image type, but with an empty body.
  reply.Raw(200, "image/jpeg", it == s.thumbnails.end() ? std::string() : it->second);
  return true;
}

// The owner of the storage that holds a path: the user of the nearest
// folder with a "memberShare", else the signed-in user.
std::string OwnerOf(StorageStore& s, std::string path) {
  // Climbs from the path itself, so a shared folder belongs to its own sharer. "/a/b" is tried as
  // "/a/b", "/a" and "", and the empty path ends the loop. Paths not in the store are passed over.
  for (;; path = Parent(path)) {
    auto it = s.items.find(path);
    if (it != s.items.end() && it->second.extra.is_object() && it->second.extra.contains("memberShare"))
      return it->second.extra["memberShare"].value("ownerId", std::string());
    if (path.empty()) return s.user.value("userId", std::string());
  }
}

// Moves the item at `from` and everything below it to `to` (replacing
// what is there when `overwrite`); false when `to` is taken.
bool Relocate(StorageStore& s, const std::string& from, const std::string& to, bool overwrite) {
  // The whole subtree at the target goes, not just its top item, or the old children would turn up
  // inside the moved folder.
  if (s.items.count(to)) {
    if (!overwrite) return false;
    for (auto it = s.items.begin(); it != s.items.end();)
      it = (it->first == to || it->first.rfind(to + "/", 0) == 0) ? s.items.erase(it) : std::next(it);
  }
  // Collected first and put in after the loop, so that the walk over the map cannot meet entries
  // it has just moved.
  std::vector<std::pair<std::string, StorageItem>> moved;
  for (auto it = s.items.begin(); it != s.items.end();) {
    if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = s.items.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, item] : moved) s.items[path] = std::move(item);
  return true;
}

// The next free number, found by scanning the store. It reserves nothing: the new item must be
// stored before the next call, or both get the same number.
int64_t NextNumber(StorageStore& s) {
  int64_t number = 1;
  for (const auto& [p, item] : s.items) number = std::max(number, item.number + 1);
  return number;
}

// "resourceName" renames in place; "toParentKey" moves into that folder,
// refused across owners.
void MoveItem(StorageStore& s, const Query& q, Reply& reply) {
  const auto* entry = ByKey(s, q.Id("resourceKey"));
  if (!entry || entry->first.empty()) return reply.Json(200, Fail(true, 1011, "no such item"));
  // Copies, because Relocate erases the entry and the reply still needs the key, which a move does
  // not change.
  const std::string from = entry->first, key = entry->second.key;
  const bool overwrite = q.Text("overwrite") == "true";
  std::string to;
  if (q.Has("toParentKey")) {
    const auto* parent = ByKey(s, q.Id("toParentKey"));
    if (!parent || !parent->second.folder) return reply.Json(200, Fail(true, 1011, "no such folder"));
    if (OwnerOf(s, from) != OwnerOf(s, parent->first)) return reply.Json(200, Fail(true, 1020, "another owner"));
    to = parent->first + "/" + Name(from);
  } else {
    const std::string name = q.Text("resourceName");
    if (name.empty() || name.find('/') != std::string::npos) return reply.Json(200, Fail(true, 9001, "bad name"));
    to = Parent(from) + "/" + name;
  }
  // Has to come before Relocate: there the item itself would count as the one in the way, refused
  // without "overwrite" and erased with it.
  if (to == from) return reply.Json(200, Ok(true, {{"resourceKey", key}}));
  if (!Relocate(s, from, to, overwrite)) return reply.Json(200, Fail(true, 1012, "already there"));
  reply.Json(200, Ok(true, {{"resourceKey", key}}));
}

// A copy of the item (and everything below it) into "toParentKey", named
// "resourceName" or as the source; new keys.
void CopyItem(StorageStore& s, const Query& q, Reply& reply) {
  const auto* entry = ByKey(s, q.Id("resourceKey"));
  const auto* parent = ByKey(s, q.Id("toParentKey"));
  if (!entry || entry->first.empty() || !parent || !parent->second.folder)
    return reply.Json(200, Fail(true, 1011, "no such item"));
  const std::string from = entry->first;
  const std::string to = parent->first + "/" + (q.Has("resourceName") ? q.Text("resourceName") : Name(from));
  // A folder copied below itself would be part of its own copy, so "/a" to "/a/b" is refused as
  // well as "/a" to "/a".
  if (to == from || to.rfind(from + "/", 0) == 0) return reply.Json(200, Fail(true, 9001, "onto itself"));
  if (s.items.count(to)) {
    if (q.Text("overwrite") != "true") return reply.Json(200, Fail(true, 1012, "already there"));
    for (auto it = s.items.begin(); it != s.items.end();)
      it = (it->first == to || it->first.rfind(to + "/", 0) == 0) ? s.items.erase(it) : std::next(it);
  }
  // Copies the items before any is stored, since storing them during the walk would change the map
  // being read.
  std::vector<std::pair<std::string, StorageItem>> copies;
  for (const auto& [path, item] : s.items)
    if (path == from || path.rfind(from + "/", 0) == 0) copies.emplace_back(to + path.substr(from.size()), item);
  std::string made;
  for (auto& [path, item] : copies) {
    // Each copy is stored at the end of its round, so the next round's number is one higher. With
    // 7 as the highest number, a folder with one file becomes 8 and 9, with the keys "K8" and
    // "K9".
    item.number = NextNumber(s);
    item.key = "K" + std::to_string(item.number);
    // The reply names the key of the top item only, not those of the items below it.
    if (path == to) made = item.key;
    s.items[path] = item;
  }
  reply.Json(200, Ok(true, {{"resourceKey", made}}));
}

// Whether a file of that size fits: the largest file size and the quota.
void CheckUpload(StorageStore& s, const Query& q, Reply& reply) {
  // Only answers the question; nothing is stored or set aside for the upload to come.
  const auto* parent = ByKey(s, q.Id("toParentKey"));
  if (!parent || !parent->second.folder) return reply.Json(200, Fail(true, 1011, "no such folder"));
  bool ok = true;
  const int64_t size = q.Int("resourceSize", -1, ok);
  if (!ok || size < 0 || q.Text("resourceName").empty()) return reply.Json(200, Fail(true, 9001, "bad upload"));
  const int64_t largest = s.quota.value("fileMaxSize", int64_t(0));
  const int64_t total = s.quota.value("totalQuota", int64_t(0)), used = s.quota.value("usedQuota", int64_t(0));
  // A limit that is missing or 0 does not apply. With a total of 100 and 90 used, a file of 10
  // still fits and one of 11 gives 1301.
  if (largest > 0 && size > largest) return reply.Json(200, Fail(true, 1300, "file too large"));
  if (total > 0 && used + size > total) return reply.Json(200, Fail(true, 1301, "quota exceeded"));
  reply.Json(200, Ok(true, json::object()));
}

// A PUT of the whole file "resourceName" into "toParentKey": its bytes,
// "lastModified" as sent, the key with "isRetResourceKey=true".
void Upload(StorageStore& s, Poco::Net::HTTPServerRequest& req, const Query& q, const std::string& body,
            Reply& reply) {
  if (req.getMethod() != "PUT") return reply.Json(405, Fail(true, 405, "PUT only"));
  // A request without a Content-Length, or with one that differs from the bytes received, is
  // refused with a real 400 before the store is touched.
  if (!req.hasContentLength() || req.getContentLength64() != int64_t(body.size()))
    return reply.Json(400, Fail(true, 400, "Content-Length does not match the body"));
  const auto* parent = ByKey(s, q.Id("toParentKey"));
  if (!parent || !parent->second.folder) return reply.Json(200, Fail(true, 1011, "no such folder"));
  const std::string name = q.Text("resourceName");
  if (name.empty() || name.find('/') != std::string::npos) return reply.Json(200, Fail(true, 9001, "bad name"));
  const std::string path = parent->first + "/" + name;
  auto it = s.items.find(path);
  // "overwrite" replaces files only; a folder of that name refuses the upload in either mode.
  if (it != s.items.end() && (it->second.folder || q.Text("writeMode") != "overwrite"))
    return reply.Json(200, Fail(true, 1012, "already there"));
  // Only a new file gets a number and key. An overwritten one keeps its own, so keys that clients
  // hold stay good.
  if (it == s.items.end()) {
    const int64_t number = NextNumber(s);
    it = s.items.emplace(path, StorageItem{.key = "K" + std::to_string(number), .number = number}).first;
  }
  it->second.size = int64_t(body.size());
  // A new string is made rather than the old one changed, because a Download may still be sending
  // the old bytes without the lock.
  it->second.content = std::make_shared<const std::string>(body);
  if (!it->second.extra.is_object()) it->second.extra = json::object();
  it->second.extra["lastModifiedText"] = q.Text("lastModified");
  json result = json::object();
  if (q.Text("isRetResourceKey") == "true") result["resourceKey"] = it->second.key;
  reply.Json(200, Ok(true, result));
}

// Sends a file, whole or by range. The lock is held only to look the file up: size and bytes are
// taken as they are then, and the shared pointer keeps the bytes alive if the file is replaced or
// deleted while they go out.
void Download(StorageStore& s, Poco::Net::HTTPServerRequest& req, const Query& q, Reply& reply,
              std::unique_lock<std::mutex>& lock) {
  const auto* entry = ByKey(s, q.Id("resourceKey"));
  if (!entry || entry->second.folder) return reply.Json(404, Fail(true, 1011, "no such file"));
  const int64_t size = entry->second.size;
  const std::shared_ptr<const std::string> content = entry->second.content;
  // From here on the entry must not be used, as another request may erase it. A slow reader then
  // holds up no other request.
  lock.unlock();
  const ByteRange range = ParseByteRange(req.get("Range", ""), size);
  auto& res = reply.Response();
  if (range.kind == RangeKind::Unsatisfiable) {
    res.set("Content-Range", "bytes */" + std::to_string(size));
    return reply.Raw(416, "text/plain", "");
  }
  // Both ends are inclusive, hence the + 1 in the length. An empty file has to = -1, which gives
  // the length 0 and no round of the loop.
  int64_t from = 0, to = size - 1;
  if (range.kind == RangeKind::Partial) {
    from = range.from;
    to = range.to;
    reply.SetStatus(206);
    res.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
    res.set("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
  } else {
    reply.SetStatus(200);
    res.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
  }
  res.setContentType("application/octet-stream");
  res.setContentLength64(to - from + 1);
  std::ostream& out = reply.SendHeader();
  // Byte i of every file is (31 i + 7) mod 256.
  std::string piece;
  // Goes out in pieces of at most 65536 bytes, so a large made-up file is never held in memory
  // whole.
  for (int64_t at = from; at <= to;) {
    const int64_t n = std::min<int64_t>(to - at + 1, 1 << 16);
    if (content) {
      piece.assign(*content, size_t(at), size_t(n));
    } else {
      piece.resize(size_t(n));
      // Uses the offset in the file, not in the piece, so a range gives the same bytes as the
      // whole file: byte 0 is 7, byte 8 is 255 and byte 9 is 286 mod 256 = 30.
      for (int64_t i = 0; i < n; ++i) piece[size_t(i)] = char((31 * (at + i) + 7) % 256);
    }
    // When Write reports failure, the rest of the file is dropped.
    if (!reply.Write(out, piece.data(), piece.size())) return;
    at += n;
  }
  out.flush();
}

void List(StorageStore& s, const Query& q, Reply& reply) {
  const auto* folder = ByKey(s, q.Id("resourceKey"));
  if (!folder || !folder->second.folder) return reply.Json(200, Fail(false, 1011, "no such folder"));
  bool ok = true;
  const int64_t limit = q.Int("limit", 1000, ok);
  const std::string cursor = q.Id("cursor");
  // The cursor is the offset of the next child behind "c:". Five children with a limit of 2 give
  // "c:2", then "c:4", then null with the last one.
  int64_t start = 0;
  if (!cursor.empty()) {
    if (cursor.rfind("c:", 0) != 0) return reply.Json(200, Fail(false, 9001, "bad cursor"));
    start = std::stoll(cursor.substr(2));
  }
  if (!ok || limit <= 0 || start < 0) return reply.Json(200, Fail(false, 9001, "bad paging"));
  auto children = Children(s, folder->first);
  json list = json::array();
  for (int64_t i = start; i < int64_t(children.size()) && i < start + limit; ++i)
    list.push_back(Record(children[size_t(i)]->first, children[size_t(i)]->second));
  json result = {{"list", list}};
  // With repeatCursor set, a request with a cursor gets the same cursor back, so a client that
  // simply follows it would not come to an end. The first page, asked for without a cursor, is not
  // affected.
  if (s.repeatCursor && !cursor.empty()) result["nextCursor"] = cursor;
  else if (start + limit < int64_t(children.size())) result["nextCursor"] = "c:" + std::to_string(start + limit);
  else result["nextCursor"] = nullptr;
  reply.Json(200, Ok(false, result));
}

// A page of a seeded list by "startNum" and "pagingRow", with its total.
void Paged(StorageStore& s, const std::string& name, const Query& q, Reply& reply) {
  bool ok = true;
  const int64_t start = q.Int("startNum", 0, ok), rows = q.Int("pagingRow", 0, ok);
  if (!ok || start < 0 || rows <= 0) return reply.Json(200, Fail(false, 9001, "bad paging"));
  // A name with no seeded list gives a null value of size 0, so the reply is an empty list with
  // the total 0.
  const json& all = s.pagedLists[name];
  json list = json::array();
  for (int64_t i = start; i < int64_t(all.size()) && i < start + rows; ++i) list.push_back(all[size_t(i)]);
  reply.Json(200, Ok(false, {{"list", list}, {"totalCount", all.size()}}));
}

// Items whose name is the keyword (without case), paged.
void Search(StorageStore& s, const Query& q, Reply& reply) {
  bool ok = true;
  const int64_t start = q.Int("startNum", 0, ok), rows = q.Int("pagingRow", 0, ok);
  if (!ok || start < 0 || rows <= 0) return reply.Json(200, Fail(false, 9001, "bad paging"));
  const std::string keyword = q.Text("keyword");
  json hits = json::array();
  for (const auto& [path, item] : s.items) {
    if (path.empty() || !EqualsNoCase(Name(path), keyword)) continue;
    hits.push_back({{"highlightFileName", Name(path)},
                    {"resourceKey", item.key},
                    {"parentKey", s.items.at(Parent(path)).key},
                    {"resourceType", item.folder ? "folder" : "file"}});
  }
  json list = json::array();
  for (int64_t i = start; i < int64_t(hits.size()) && i < start + rows; ++i) list.push_back(hits[size_t(i)]);
  reply.Json(200, Ok(false, {{"list", list}}));
}

}  // namespace

// Entry point for both groups of requests; `api` picks the group and the form of "code". The order
// matters: the sign-in page and "/m" are answered before the session check, everything else after
// it.
void ServeStorage(StorageStore& s, bool api, Poco::Net::HTTPServerRequest& req, const std::string& body,
                  Reply& reply) {
  const std::string uri = req.getURI();
  const size_t qpos = uri.find('?');
  // Cut at the "?" before decoding, so an encoded question mark stays part of the path.
  const std::string path = PercentDecode(uri.substr(0, qpos), false);
  const Query q(qpos == std::string::npos ? "" : uri.substr(qpos + 1));
  // Held until the request is answered, so handlers see and change the store one at a time;
  // Download alone lets go of it early.
  std::unique_lock lock(s.mu);
  // The identity provider's page that a browser, without the session, signs in with.
  if (!api && path == "/user2/appauth/loginByAuthKey.zotl") return reply.Json(200, json{{"signedIn", q.Has("key")}});
  // The log collection endpoint: the browser identifier, no session needed.
  if (!api && path == "/m") {
    for (const json& field : s.qvbFields)
      reply.Response().add(field.value("name", std::string()), field.value("value", std::string()));
    return reply.Raw(200, "image/gif", "GIF89a");
  }
  const std::string sent = req.get("Cookie", "");
  // Either the first or the renewed cookie will do, found anywhere in the header. With an empty
  // s.cookie no session is asked for at all.
  if (!s.cookie.empty() && sent.find(s.cookie) == std::string::npos &&
      (s.renewedCookie.empty() || sent.find(s.renewedCookie) == std::string::npos))
    return reply.Json(401, Fail(api, 401, "no session"));
  if (!api && ServeTermsPage(path, qpos == std::string::npos ? "" : uri.substr(qpos + 1), q, reply)) return;
  if (api) {
    if (path == "/file/convert.api") return Convert(s, q, reply);
    if (path == "/file/download.api") return Download(s, req, q, reply, lock);
    if (path == "/file/mkdir.api") return MakeFolder(s, q, reply);
    if (path == "/file/delete.api") return DeleteItem(s, q, reply);
    if (path == "/file/move.api") return MoveItem(s, q, reply);
    if (path == "/file/checkupload.api") return CheckUpload(s, q, reply);
    if (path == "/file/upload.api") return Upload(s, req, q, body, reply);
    if (path == "/file/copy.api") return CopyItem(s, q, reply);
    if (path == "/recycled/restore.api") return RestoreTrash(s, q, reply);
    if (path == "/recycled/delete.api") return DeleteTrash(s, q, reply);
    if (Thumbnail(s, path, q, reply)) return;
    return reply.Json(404, Fail(true, 404, "no such request"));
  }
  if (path == "/service/user/get") {
    // Hands out the renewed cookie, which the check above accepts from then on beside the old one.
    if (!s.renewedCookie.empty()) reply.Response().add("Set-Cookie", s.renewedCookie + "; Path=/; Secure; HttpOnly");
    return reply.Json(200, Ok(false, s.user));
  }
  // The identity provider's auth key for a target page.
  if (path == "/v1/appauth/authkey") return reply.Json(200, json{{"authkey", s.authKey}});
  if (path == "/service/addon/file/list") return List(s, q, reply);
  if (path == "/service/file/get") {
    const auto* entry = ByKey(s, q.Id("resourceKey"));
    if (!entry) return reply.Json(200, Fail(false, 1011, "not found"));
    return reply.Json(200, Ok(false, Record(entry->first, entry->second)));
  }
  if (path == "/service/file/search") return Search(s, q, reply);
  if (path == "/service/file/update") {
    // The texts as sent: "updateDate" and "protected".
    auto it = std::find_if(s.items.begin(), s.items.end(), [&](const auto& e) { return e.second.key == q.Id("resourceKey"); });
    if (it == s.items.end()) return reply.Json(200, Fail(false, 1011, "not found"));
    // The flag lands in "extra", from where Record lets it replace the fixed value.
    // "updateDateText" is a field of its own and leaves "updateDate" as it was.
    if (!it->second.extra.is_object()) it->second.extra = json::object();
    if (q.Has("updateDate")) it->second.extra["updateDateText"] = q.Text("updateDate");
    if (q.Has("protected")) it->second.extra["isProtected"] = q.Text("protected") == "true";
    return reply.Json(200, Ok(false, json::object()));
  }
  if (path == "/service/shared/renameRootFolder") {
    // The shared folder keeps its key; its entry in the seeded list is renamed.
    const std::string key = q.Id("resourceKey"), name = q.Text("newName");
    if (name.empty() || name.find('/') != std::string::npos) return reply.Json(200, Fail(false, 9001, "bad name"));
    // Only the entry in the list changes; the items in the store keep their paths.
    for (json& shared : s.pagedLists["sharedList"])
      if (shared.value("resourceKey", std::string()) == key) {
        shared["resourcePath"] = "/" + name + "/";
        return reply.Json(200, Ok(false, json::object()));
      }
    return reply.Json(200, Fail(false, 1011, "no such shared folder"));
  }
  if (path == "/service/shared/list") return Paged(s, "sharedList", q, reply);
  if (path == "/service/share/list") return Paged(s, "shareList", q, reply);
  if (path == "/service/file/search/protect") return Paged(s, "protectList", q, reply);
  if (path == "/service/sync/getServerTime") return reply.Json(200, Ok(false, {{"serverTime", s.serverTime}}));
  if (path == "/service/waste/list") return WasteList(s, q, reply);
  if (path == "/api/v1/user/quota/recycle") return reply.Json(200, Ok(false, s.recycleInfo));
  // With a "resourceKey" the quota is that of the share, whichever key is sent; without one it is
  // the user's own, the same that CheckUpload goes by.
  if (path == "/api/v1/user/quota/basic")
    return reply.Json(200, Ok(false, q.Has("resourceKey") ? s.shareQuota : s.quota));
  reply.Json(404, Fail(false, 404, "no such request"));
}

}  // namespace ts::storage
