/*
 * Keeps a whole drive in memory: items in one map by id, joined into trees by parent ids and child
 * sets, with the file content in separate files on disk. Operations on shared state take the one
 * mutex, find a live item, check names, permission and locks, change the maps and answer with a
 * Result; the helpers under them expect the mutex to be held. An upload runs through CheckUpload,
 * BeginUpload and CommitUpload, tied together by a token. Some operations also collect ChangeNote
 * messages, which the caller publishes once the lock is released.
 */
#include "testserver/DriveStore.h"

#include "testserver/Util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace ts {

namespace {

// ByPath treats these two parent ids as if no parent was given.
const char kVirtualCollab[] = "VIRTUAL_COLLABORATIVE_DRIVES_ID";
const char kVirtualMessage[] = "VIRTUAL_MESSAGE_ROOM_FOLDERS_ID";

Result NotFound(const std::string& what) { return Result::Fail(404, "NOT_FOUND", "Resource not found: " + what); }
Result BadParam(const std::string& what) { return Result::Fail(400, "INVALID_PARAMETER", what); }
Result Duplicate(const std::string& name) {
  return Result::Fail(409, "DUPLICATE_NAME", "A file or folder with the same name already exists: " + name);
}
Result LockedByOther(const std::string& name) {
  return Result::Fail(423, "LOCKED_FILE", "The file is locked by another user: " + name);
}
Result NotSupported(const std::string& what) { return Result::Fail(400, "OPERATION_NOT_SUPPORTED", what); }

// The last dot counts, so "a.tar.GZ" gives "gz". A name whose only dot comes first, like
// ".profile", has no extension.
std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return ToLowerAscii(name.substr(dot + 1));
}

// Goes by the name alone and not by the content: "photo.JPG" is "IMAGE", and an unknown or missing
// extension is "ETC". The listing filter uses the same function, so it agrees with the fileType
// shown in replies.
std::string TypeOfName(const std::string& name) {
  static const std::map<std::string, std::string> types = {
      {"txt", "DOC"},   {"doc", "DOC"},   {"docx", "DOC"},  {"pdf", "DOC"},   {"xls", "DOC"},
      {"xlsx", "DOC"},  {"ppt", "DOC"},   {"pptx", "DOC"},  {"hwp", "DOC"},   {"md", "DOC"},
      {"jpg", "IMAGE"}, {"jpeg", "IMAGE"}, {"png", "IMAGE"}, {"gif", "IMAGE"}, {"bmp", "IMAGE"},
      {"mp3", "AUDIO"}, {"wav", "AUDIO"}, {"flac", "AUDIO"}, {"mp4", "VIDEO"}, {"avi", "VIDEO"},
      {"mkv", "VIDEO"}, {"mov", "VIDEO"}, {"zip", "ZIP"},   {"7z", "ZIP"},    {"rar", "ZIP"},
      {"gz", "ZIP"},    {"exe", "EXE"},   {"msi", "EXE"}};
  auto it = types.find(Extension(name));
  return it == types.end() ? "ETC" : it->second;
}

// An empty optional means the name is good; otherwise it holds the error to return. The length
// limit counts bytes, so a name in a multi-byte script reaches it with fewer characters.
std::optional<Result> CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos)
    return Result::Fail(400, "INVALID_RESOURCE_NAME", "Invalid file name: " + name);
  if (name.size() > 255) return Result::Fail(400, "OVER_FILE_NAME_LENGTH", "File name is too long");
  return std::nullopt;
}

// Sorts without regard to ASCII case, then by exact name, then by id, so two items cannot have
// equal keys. ListChildren needs that, as its cursor is such a key. The separator sorts below
// printable characters, which puts "a" before "a b".
std::string SortKey(const Item& item) { return ToLowerAscii(item.name) + '\x01' + item.name + '\x01' + item.id; }

std::string TreeKindText(TreeKind k) {
  switch (k) {
    case TreeKind::SharedFolder: return "SHARED_FOLDER";
    case TreeKind::ShareDrive: return "SHARE_DRIVE";
    case TreeKind::CollaboDrive: return "COLLABO_DRIVE";
    default: return "MY_DRIVE";
  }
}

// A missing key, a value of another type, or a j that is not an object gives def instead of an
// exception.
std::string JsonString(const json& j, const char* key, const std::string& def = {}) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : def;
}

bool JsonBool(const json& j, const char* key, bool def) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : def;
}

}  // namespace

DriveStore::DriveStore(std::string dataFolder) : data_(std::move(dataFolder)) {
  // Our folder starts empty: content of an earlier run is not ours now.
  fs::remove_all(fs::path(data_) / "blobs");
  // NewBlobPath only makes up names, so the folder has to exist before the first content is
  // written.
  fs::create_directories(fs::path(data_) / "blobs");
  std::lock_guard<std::mutex> lock(mu_);
  Reset();
}

// ---------------------------------------------------------------- helpers

void DriveStore::Reset() {
  // The items hold the paths of their content files, so the files have to go before the map is
  // cleared.
  for (auto& [id, item] : items_)
    if (!item.blob.empty()) fs::remove(item.blob);
  items_.clear();
  childNames_.clear();
  // SetSize keeps this sum by differences only, so it has to be zeroed together with the items.
  itemBytes_ = 0;
  trees_.clear();
  // An upload begun before the reset no longer finds its ticket at commit and ends in 404, with
  // its file removed.
  uploads_.clear();
  clients_.clear();
  user_ = json{{"userName", "Test User"},
               {"userId", "testuser"},
               {"userIdNo", "100001"},
               {"domainId", "200001"},
               {"tenantId", "300001"},
               {"email", "testuser@example.test"},
               {"resourceLocation", 7},
               {"usePrivateFolder", true},
               {"onServices", json::array({"file", "message"})},
               {"onServiceDetails", json::array()},
               {"onFunctionCodes", json::array()},
               {"isDriveAdministrator", false},
               {"useFileRequest", true},
               {"restrictedExtensions", json::array()},
               {"addressRestricted", ""}};
  // 10 GiB.
  quotaTotal_ = 10LL << 30;
  quotaExtraUsed_ = 0;
  // Zero means no limit.
  maxFileSize_ = 0;
  rootPageSize_ = 100;
  aclEnabled_ = false;
  aclDeniedMacs_.clear();
  storageHashHeader_ = "x-storage-hash";
  storageHashPrefix_ = "SHA1_";
  sessionCookie_ = "KD_SES=test-session";
  clockOffset_ = 0;
  // My Drive has to be tree 0: Seed updates trees_[0], and the quota checks and SetSize test for
  // tree 0.
  Tree my;
  my.kind = TreeKind::MyDrive;
  my.name = "";
  my.rootId = "root";
  my.resourceLocation = user_["resourceLocation"].get<int>();
  trees_.push_back(my);
  // An empty parentId is what marks a root; walks up the tree end there.
  Item root;
  root.id = "root";
  root.folder = true;
  root.tree = 0;
  root.created = root.modified = root.contentChanged = Now();
  items_["root"] = root;
}

// Real time moved by the offset that SetClock sets, so timestamps of the drive follow a test's
// clock.
int64_t DriveStore::Now() const { return RealNowMillis() + clockOffset_; }

std::string DriveStore::NewId(int rl) {
  // Base64 of "rl|number|..." like the real service's ids; the fixed bytes
  // make every id hold "+" and "/", so unescaped ids break a careless client.
  for (;;) {
    // For location 7 and number 1 this is "7|1|", filled up to 6 bytes. At a multiple of three the
    // next bytes start a new Base64 group, so the three fixed ones always come out as "+/+/". The
    // total stays a multiple of three as well, so no "=" is added.
    std::string payload = std::to_string(rl) + "|" + std::to_string(nextNumber_++) + "|";
    while (payload.size() % 3) payload += 'x';
    payload += "\xFB\xFF\xBF";
    payload += RandomBytes(3);
    std::string id = Base64Encode(payload);
    if (!items_.count(id)) return id;
  }
}

// An item is live if neither it nor a folder above it is trashed. Deleting a folder marks only
// that folder, so this walk is what hides its content. A parent missing from the map also makes
// the item not live.
Item* DriveStore::Live(const std::string& id) {
  auto it = items_.find(id);
  if (it == items_.end() || it->second.trashed) return nullptr;
  std::string p = it->second.parentId;
  while (!p.empty()) {
    auto pit = items_.find(p);
    if (pit == items_.end() || pit->second.trashed) return nullptr;
    p = pit->second.parentId;
  }
  return &it->second;
}

// Finds a live item and checks that its tree is in the resource location of the URL. err is set
// only when nullptr is returned; a wrong location is a 404, like an unknown id.
Item* DriveStore::LiveInRl(int rl, const std::string& id, Result& err) {
  Item* item = Live(id);
  if (!item) {
    err = NotFound("file " + id);
    return nullptr;
  }
  if (trees_[item->tree].resourceLocation != rl) {
    err = NotFound("file " + id + " in resource location " + std::to_string(rl));
    return nullptr;
  }
  return item;
}

// An item counts as inside itself, so the callers' test also refuses moving or copying a folder
// into itself.
bool DriveStore::InSubtree(const std::string& ancestor, const std::string& id) {
  std::string p = id;
  while (!p.empty()) {
    if (p == ancestor) return true;
    auto it = items_.find(p);
    if (it == items_.end()) return false;
    p = it->second.parentId;
  }
  return false;
}

size_t DriveStore::NameKeyHash::operator()(const std::pair<std::string, std::string>& key) const {
  const size_t a = std::hash<std::string>()(key.first), b = std::hash<std::string>()(key.second);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// Ignores ASCII case, since childNames_ is keyed by the lowered name. except leaves one item out,
// so renaming "a.txt" to "A.txt" does not clash with itself. Trashed items are not found because
// deleting unlinks them.
Item* DriveStore::ChildByName(const Item& parent, const std::string& name, const std::string& except) {
  auto entry = childNames_.find({parent.id, ToLowerAscii(name)});
  if (entry == childNames_.end()) return nullptr;
  for (const auto& cid : entry->second) {
    auto it = items_.find(cid);
    if (it != items_.end() && cid != except) return &it->second;
  }
  return nullptr;
}

// The child set and the name index have to change together. The child must already have its final
// name, as the index key is made from it.
void DriveStore::LinkChild(Item& parent, const Item& child) {
  parent.children.insert(child.id);
  childNames_[{parent.id, ToLowerAscii(child.name)}].insert(child.id);
}

// The child must still have the name it was linked under. Does nothing if it is not linked, so
// EraseSubtree can call it for an item that was unlinked when it was trashed. Name entries left
// empty are dropped.
void DriveStore::UnlinkChild(Item& parent, const Item& child) {
  if (!parent.children.erase(child.id)) return;
  auto entry = childNames_.find({parent.id, ToLowerAscii(child.name)});
  if (entry == childNames_.end()) return;
  entry->second.erase(child.id);
  if (entry->second.empty()) childNames_.erase(entry);
}

// A linked item leaves the index under its old name and comes back under the new one; setting the
// name directly would leave a stale key. An unlinked item just gets the name.
void DriveStore::SetName(Item& item, const std::string& name) {
  auto parent = items_.find(item.parentId);
  const bool linked = parent != items_.end() && parent->second.children.count(item.id);
  if (linked) UnlinkChild(parent->second, item);
  item.name = name;
  if (linked) LinkChild(parent->second, item);
}

// Collects names from the item upwards and joins them in reverse, as in "/docs/a.txt". The root
// adds no name, so the root itself gives "/".
std::string DriveStore::FilePath(const Item& item) {
  std::vector<std::string> parts;
  const Item* cur = &item;
  while (cur && !cur->parentId.empty()) {
    parts.push_back(cur->name);
    auto it = items_.find(cur->parentId);
    cur = it == items_.end() ? nullptr : &it->second;
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += "/" + *it;
  return out.empty() ? "/" : out;
}

// Outside My Drive the path starts with the drive's name: "/sub/x.txt" in the tree "Plans" becomes
// "/Plans/sub/x.txt", and its root becomes "/Plans".
std::string DriveStore::TreeRelativePath(const Item& item) {
  const Tree& t = trees_[item.tree];
  if (t.kind == TreeKind::MyDrive) return FilePath(item);
  std::string below = FilePath(item);
  return "/" + t.name + (below == "/" ? "" : below);
}

std::string DriveStore::DriveType(const Tree& t) const { return TreeKindText(t.kind); }

json DriveStore::ItemJson(const Item& item, bool capabilities, const std::string& host) {
  const Tree& t = trees_[item.tree];
  bool isRoot = item.parentId.empty();
  json j;
  j["fileId"] = item.id;
  // Root items are stored with an empty name; the visible one belongs to the tree.
  j["fileName"] = isRoot ? t.name : item.name;
  j["parentFileId"] = item.parentId;
  j["fileType"] = item.folder ? "FOLDER" : TypeOfName(item.name);
  j["fileSize"] = item.folder ? 0 : item.size;
  j["createdTimeInMillis"] = item.created;
  j["modifiedTimeInMillis"] = item.modified;
  j["filePath"] = TreeRelativePath(item);
  j["resourceLocation"] = t.resourceLocation;
  j["driveType"] = DriveType(t);
  j["permissionType"] = t.permissionType;
  j["hasPermission"] = true;
  j["hasThumbnail"] = item.hasThumbnail;
  j["hasLink"] = item.hasLink;
  j["hasFileRequest"] = false;
  int64_t childFolders = 0;
  for (const auto& cid : item.children) {
    auto it = items_.find(cid);
    if (it != items_.end() && it->second.folder) ++childFolders;
  }
  j["childFolderCount"] = childFolders;
  json statuses = json::array();
  // The lock flags decide about LOCKED. A "LOCKED" among the seeded statuses is skipped, so it
  // neither shows twice nor stays after an unlock.
  if (item.lockedBySelf || item.lockedByOther) statuses.push_back("LOCKED");
  for (const auto& s : item.statuses)
    if (s != "LOCKED") statuses.push_back(s);
  j["statuses"] = statuses;
  bool sharedRoot = isRoot && t.kind != TreeKind::MyDrive;
  // Only folders are shown as shared: those marked so, and the root of any tree other than My
  // Drive.
  j["shared"] = item.folder && (item.shared || sharedRoot);
  if (sharedRoot) j["isRoot"] = true;
  if (t.kind == TreeKind::SharedFolder) j["sharedFolderMetaData"] = {{"sharedFolderId", t.ownId}};
  if (item.shared && t.kind == TreeKind::MyDrive) j["shareMetaData"] = {{"rootFileId", item.id}};
  // The id is encoded once more because it can hold "/"; Download and Thumbnail decode it again.
  if (!item.folder)
    j["downloadUrl"] = "https://" + host + "/download/" + Base64Encode(item.id, true) + "?dl=1";
  if (capabilities) {
    bool writable = t.permissionType != "READ";
    j["capabilities"] = {{"canShareLink", writable}, {"canMakeFileRequest", item.folder && writable}};
  }
  return j;
}

// Adds an item and links it below its parent, which must already exist unless parentId is empty
// for a root. An empty explicitId asks for a new id. The caller fills in content, flags and times
// afterwards.
Item& DriveStore::AddItem(size_t tree, const std::string& parentId, const std::string& name, bool folder,
                          const std::string& explicitId) {
  std::string id = explicitId.empty() ? NewId(trees_[tree].resourceLocation) : explicitId;
  Item item;
  item.id = id;
  item.parentId = parentId;
  item.name = name;
  item.folder = folder;
  item.tree = tree;
  item.created = item.modified = item.contentChanged = Now();
  // When the id is already in use its item is replaced, so its bytes are taken off the sum and its
  // name off the index first. Otherwise both would keep traces of an item that is gone.
  if (auto old = items_.find(id); old != items_.end()) {
    SetSize(old->second, 0);
    if (auto oldParent = items_.find(old->second.parentId); oldParent != items_.end())
      UnlinkChild(oldParent->second, old->second);
  }
  auto& stored = items_[id] = item;
  if (!parentId.empty()) LinkChild(items_[parentId], stored);
  return stored;
}

// Marks a change among a folder's direct children. ModifiedFolders reports by this time; folders
// further up are not marked.
void DriveStore::Touch(const std::string& folderId) {
  auto it = items_.find(folderId);
  if (it != items_.end()) it->second.contentChanged = Now();
}

void DriveStore::EraseSubtree(const std::string& id) {
  auto it = items_.find(id);
  if (it == items_.end()) return;
  // Works on a copy of the child set, because each inner call unlinks its item from the set being
  // walked.
  for (const auto& cid : std::set<std::string>(it->second.children)) EraseSubtree(cid);
  if (!it->second.blob.empty()) fs::remove(it->second.blob);
  // Setting the size to 0 gives the bytes back to the quota before the item goes.
  SetSize(it->second, 0);
  auto pit = items_.find(it->second.parentId);
  if (pit != items_.end()) UnlinkChild(pit->second, it->second);
  items_.erase(it);
}

// The way to change a size that keeps the quota sum right: going from 100 to 30 in My Drive lowers
// it by 70. Tree and folder flag must be set before, since other trees and folders are not
// counted.
void DriveStore::SetSize(Item& item, int64_t size) {
  if (item.tree == 0 && !item.folder) itemBytes_ += size - item.size;
  item.size = size;
}

// Trashed files still count until they are purged, since deleting does not change their size. The
// extra part is what SetQuota adds on top.
int64_t DriveStore::UsedBytes() { return quotaExtraUsed_ + itemBytes_; }

// If "a.txt" is taken it tries "a (1).txt", then "a (2).txt" and so on. A name like ".env" has no
// extension to keep and becomes ".env (1)".
std::string DriveStore::UniqueName(const Item& parent, const std::string& name, const std::string& except) {
  if (!ChildByName(parent, name, except)) return name;
  size_t dot = name.rfind('.');
  std::string base = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
  for (int n = 1;; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")" + ext;
    if (!ChildByName(parent, candidate, except)) return candidate;
  }
}

// Common check for operations that add something to a folder: live, in the right location, a
// folder, and writable. On failure the reason is in err and nullptr is returned.
Item* DriveStore::WritableFolderInRl(int rl, const std::string& id, Result& err) {
  Item* item = LiveInRl(rl, id, err);
  if (!item) return nullptr;
  if (!item->folder) err = BadParam("parent is not a folder");
  else if (Result w = CheckWritable(*item); w.error) err = w;
  else return item;
  return nullptr;
}

// Common check for rename, move and delete. A root is refused, and so is a file locked by another
// user; the user's own lock does not stop the change. verb only completes the error text.
Item* DriveStore::ChangeableInRl(int rl, const std::string& id, const char* verb, Result& err) {
  Item* item = LiveInRl(rl, id, err);
  if (!item) return nullptr;
  if (item->parentId.empty()) err = NotSupported(std::string("a drive root cannot be ") + verb);
  else if (Result w = CheckWritable(*item); w.error) err = w;
  else if (item->lockedByOther) err = LockedByOther(item->name);
  else return item;
  return nullptr;
}

// Permission belongs to the whole tree, so items of one tree share the answer.
Result DriveStore::CheckWritable(const Item& item) {
  if (trees_[item.tree].permissionType == "READ")
    return Result::Fail(403, "WRITE_PERMISSION_NEEDED", "Write permission is needed");
  return Result::Ok(json());
}

// Writes to a new path each time and not over existing content, which CopyBlob relies on. Throws
// if writing fails.
std::string DriveStore::WriteBlob(const std::string& bytes) {
  std::string path = NewBlobPath();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string DriveStore::WritePatternBlob(int64_t size) {
  std::string path = NewBlobPath();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A fixed pattern, so tests can predict any range of the content.
  WritePattern(out, size);
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string DriveStore::CopyBlob(const std::string& blob) {
  std::string path = NewBlobPath();
  std::error_code ec;
  // Content files never change once written, so a copy may share the bytes.
  fs::create_hard_link(blob, path, ec);
  // Not every file system can make hard links; in that case the bytes are really copied. With a
  // link, removing one item's file leaves the other item's name for the same bytes in place.
  if (ec) fs::copy_file(blob, path, fs::copy_options::overwrite_existing);
  return path;
}

// The counter keeps names apart within a run. Nothing is created here, and the counter needs the
// mutex.
std::string DriveStore::NewBlobPath() {
  return (fs::path(data_) / "blobs" / (std::to_string(++blobCounter_) + "-" + RandomHex(4))).string();
}

// Takes the lock just to draw a name; the upload body is then written without it, so a slow upload
// does not block other requests.
std::string DriveStore::NewUploadFile() {
  std::lock_guard<std::mutex> lock(mu_);
  return NewBlobPath();
}

// ---------------------------------------------------------------- seeding

Result DriveStore::FillContent(Item& item, const json& node) {
  // Content comes from contentBase64, else from size as a generated pattern, else from content as
  // plain text. With none of them the file is empty.
  std::string bytes;
  std::string blob;
  if (node.contains("contentBase64")) {
    if (!node["contentBase64"].is_string() || !Base64Decode(node["contentBase64"].get<std::string>(), bytes))
      return BadParam("bad contentBase64");
    blob = WriteBlob(bytes);
  } else if (node.contains("size")) {
    if (!node["size"].is_number_integer()) return BadParam("size must be an integer");
    int64_t size = node["size"].get<int64_t>();
    // At most 64 GiB.
    if (size < 0 || size > (int64_t(64) << 30)) return BadParam("bad size");
    blob = WritePatternBlob(size);
    bytes.clear();
    if (!item.blob.empty()) fs::remove(item.blob);
    item.blob = blob;
    SetSize(item, size);
    return Result::Ok(json());
  } else {
    bytes = JsonString(node, "content");
    blob = WriteBlob(bytes);
  }
  // The old file goes only after the new one is written, so a failure before this leaves the item
  // with its former content.
  if (!item.blob.empty()) fs::remove(item.blob);
  item.blob = blob;
  SetSize(item, int64_t(bytes.size()));
  return Result::Ok(json());
}

// Adds the nodes in order and goes down into folders. It stops at the first bad node, and what was
// added before it stays.
Result DriveStore::SeedChildren(size_t tree, const std::string& parentId, const json& children) {
  if (children.is_null()) return Result::Ok(json());
  if (!children.is_array()) return BadParam("children must be an array");
  for (const auto& node : children) {
    if (!node.is_object()) return BadParam("a node must be an object");
    std::string name = JsonString(node, "name");
    // "uncheckedName" seeds a name the API would refuse, as a hostile or
    // broken server might list it.
    if (!JsonBool(node, "uncheckedName", false))
      if (auto bad = CheckName(name)) return *bad;
    // Tested even for an unchecked name, so two siblings cannot differ in ASCII case alone.
    if (ChildByName(items_[parentId], name)) return Duplicate(name);
    // A node with "children" is a folder even if the list is empty.
    bool folder = node.contains("children") || JsonBool(node, "folder", false);
    std::string id = JsonString(node, "id");
    if (!id.empty() && items_.count(id)) return BadParam("duplicate id " + id);
    Item& item = AddItem(tree, parentId, name, folder, id);
    std::string itemId = item.id;
    // A value of the wrong type throws here; Seed catches it and answers 400.
    if (node.contains("modifiedTimeInMillis")) item.modified = node["modifiedTimeInMillis"].get<int64_t>();
    if (node.contains("createdTimeInMillis")) item.created = node["createdTimeInMillis"].get<int64_t>();
    item.lockedByOther = JsonBool(node, "lockedByOther", false);
    item.lockedBySelf = JsonBool(node, "locked", false);
    item.shared = JsonBool(node, "shared", false);
    item.hasLink = JsonBool(node, "hasLink", false);
    item.hasThumbnail = JsonBool(node, "hasThumbnail", false);
    if (node.contains("statuses")) item.statuses = node["statuses"].get<std::vector<std::string>>();
    if (!folder) {
      Result r = FillContent(items_[itemId], node);
      if (r.error) return r;
    } else {
      Result r = SeedChildren(tree, itemId, node["children"]);
      if (r.error) return r;
    }
  }
  return Result::Ok(json());
}

Result DriveStore::Seed(const json& seed) {
  {
    // The enclosing block gives the lock back before Dump takes it; std::mutex cannot be locked
    // twice by one thread.
    std::lock_guard<std::mutex> lock(mu_);
    try {
      Reset();
      if (!seed.is_object()) return BadParam("seed must be an object");
      // Merges key by key, so what the seed leaves out keeps the defaults from Reset.
      if (seed.contains("user")) user_.update(seed["user"]);
      // Reset copied the location before the seed's user was known. It has to be right before
      // children are added, since NewId builds it into their ids.
      trees_[0].resourceLocation = user_["resourceLocation"].get<int>();
      if (seed.contains("session")) sessionCookie_ = JsonString(seed["session"], "cookie", sessionCookie_);
      if (seed.contains("quota")) {
        const auto& q = seed["quota"];
        if (q.contains("total")) quotaTotal_ = q["total"].get<int64_t>();
      }
      if (seed.contains("maxFileSize")) maxFileSize_ = seed["maxFileSize"].get<int64_t>();
      registerClients_ = JsonBool(seed, "registerClients", false);
      // At least 1, because with a page of 0 the cursor of RootList would not move on.
      if (seed.contains("rootPageSize")) rootPageSize_ = std::max(1, seed["rootPageSize"].get<int>());
      if (seed.contains("clients"))
        for (const auto& c : seed["clients"]) {
          LoginClient lc{JsonString(c, "clientKey"), JsonString(c, "clientIp"), JsonString(c, "loggedInTime")};
          clients_[lc.clientKey] = lc;
        }
      json my = seed.value("myDrive", json());
      // myDrive may be an object with "children" or the list of children itself.
      Result r = SeedChildren(0, "root", my.is_object() ? my.value("children", json()) : my);
      if (r.error) return r;
      struct KindInfo {
        const char* key;
        TreeKind kind;
        const char* idKey;
        const char* prefix;
      };
      const KindInfo kinds[] = {{"sharedFolders", TreeKind::SharedFolder, "sharedFolderId", "SF"},
                                {"shareDrives", TreeKind::ShareDrive, "shareDriveId", "SD"},
                                {"collaboDrives", TreeKind::CollaboDrive, "collaboDriveId", "CD"}};
      // Counts through all three kinds, so default ids and locations differ: with My Drive in
      // location 7, the first shared tree defaults to 8 and the second to 9.
      int n = 0;
      for (const auto& k : kinds) {
        if (!seed.contains(k.key)) continue;
        for (const auto& s : seed[k.key]) {
          ++n;
          Tree t;
          t.kind = k.kind;
          t.name = JsonString(s, "name");
          if (auto bad = CheckName(t.name)) return *bad;
          t.ownId = JsonString(s, k.idKey, std::string(k.prefix) + std::to_string(n) + RandomHex(3));
          t.resourceLocation = s.value("resourceLocation", trees_[0].resourceLocation + n);
          t.permissionType = JsonString(s, "permissionType", "WRITE");
          t.myPermissionType = JsonString(s, "myPermissionType");
          // For a share drive the user's own permission, if given, replaces the general one and is
          // what CheckWritable then sees.
          if (k.kind == TreeKind::ShareDrive && !t.myPermissionType.empty()) t.permissionType = t.myPermissionType;
          t.myRole = JsonString(s, "myRole", "MEMBER");
          t.roomType = JsonString(s, "type", "GROUP");
          t.ownerName = JsonString(s, "ownerName", "Other Owner");
          t.useLink = JsonBool(s, "useLink", false);
          t.created = t.modified = Now();
          // The tree must be in the list before its root is added, as AddItem reads its location
          // to make an id.
          trees_.push_back(t);
          size_t ti = trees_.size() - 1;
          std::string rootId = JsonString(s, "rootFileId");
          if (!rootId.empty() && items_.count(rootId)) return BadParam("duplicate id " + rootId);
          Item& root = AddItem(ti, "", "", true, rootId);
          trees_[ti].rootId = root.id;
          r = SeedChildren(ti, root.id, s.value("children", json()));
          if (r.error) return r;
        }
      }
    } catch (const std::exception& e) {
      return BadParam(std::string("bad seed: ") + e.what());
    }
  }
  return Result::Ok(Dump());
}

json DriveStore::Dump() {
  std::lock_guard<std::mutex> lock(mu_);
  json out;
  json u = user_;
  out["user"] = u;
  json trees = json::array();
  json ids = json::object();
  // Indexed by the number of the TreeKind, so the order has to match that enum.
  static const char* prefix[] = {"/my", "/sf", "/sd", "/cd"};
  for (size_t ti = 0; ti < trees_.size(); ++ti) {
    const Tree& t = trees_[ti];
    json tj = {{"kind", TreeKindText(t.kind)}, {"name", t.name},   {"ownId", t.ownId},
               {"rootId", t.rootId},           {"resourceLocation", t.resourceLocation}};
    json list = json::array();
    // Builds the same form of path that ResolveControlPath reads, for example "/my" or
    // "/sf/Plans", so a test can use a dumped path in a later control request.
    std::string base = std::string(prefix[int(t.kind)]) + (t.kind == TreeKind::MyDrive ? "" : "/" + t.name);
    std::function<void(const Item&)> walk = [&](const Item& item) {
      std::string path = base + (item.parentId.empty() ? "" : FilePath(item));
      if (path.empty()) path = "/my";
      ids[path] = item.id;
      list.push_back({{"id", item.id},
                      {"path", path},
                      {"name", item.name},
                      {"folder", item.folder},
                      {"size", item.size},
                      {"parentId", item.parentId},
                      {"modifiedTimeInMillis", item.modified},
                      {"locked", item.lockedBySelf || item.lockedByOther}});
      std::vector<const Item*> kids;
      for (const auto& cid : item.children)
        if (auto it = items_.find(cid); it != items_.end() && !it->second.trashed) kids.push_back(&it->second);
      // Children are stored by id, and ids are partly random; sorting by name gives the dump a
      // steady order.
      std::sort(kids.begin(), kids.end(), [](const Item* a, const Item* b) { return SortKey(*a) < SortKey(*b); });
      for (const Item* k : kids) walk(*k);
    };
    walk(items_[t.rootId]);
    tj["items"] = list;
    trees.push_back(tj);
  }
  out["trees"] = trees;
  out["ids"] = ids;
  json trash = json::array();
  // Lists items that were trashed themselves. What lies inside a trashed folder is not marked and
  // does not show here.
  for (const auto& [id, item] : items_)
    if (item.trashed) trash.push_back({{"id", id}, {"name", item.name}, {"tree", item.tree}});
  out["trash"] = trash;
  int64_t used = UsedBytes();
  out["quota"] = {{"total", quotaTotal_}, {"used", used}};
  return out;
}

// Reads "/my/docs/a.txt" or "/sf/Plans/x.txt". Repeated slashes do not matter. The drive's name
// has to match exactly, while names below it are found without regard to ASCII case.
Item* DriveStore::ResolveControlPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return nullptr;
  Item* cur = nullptr;
  size_t i = 1;
  if (parts[0] == "my") {
    cur = Live("root");
  } else {
    // MyDrive stands for an unknown prefix here, as the real "my" was handled above; the next line
    // turns it into nullptr.
    TreeKind kind = parts[0] == "sf" ? TreeKind::SharedFolder : parts[0] == "sd" ? TreeKind::ShareDrive
                    : parts[0] == "cd" ? TreeKind::CollaboDrive : TreeKind::MyDrive;
    if (kind == TreeKind::MyDrive || parts.size() < 2) return nullptr;
    for (const auto& t : trees_)
      if (t.kind == kind && t.name == parts[1]) cur = Live(t.rootId);
    // The names to look up start after the kind and the drive name; for "my" they start one
    // earlier.
    i = 2;
  }
  for (; cur && i < parts.size(); ++i) cur = ChildByName(*cur, parts[i]);
  return cur && !cur->trashed ? cur : nullptr;
}

Result DriveStore::ReadFile(const std::string& idOrPath, BlobRef& ref) {
  std::lock_guard<std::mutex> lock(mu_);
  // A leading "/" marks a control path, anything else is taken as an id.
  Item* item = idOrPath.rfind('/', 0) == 0 ? ResolveControlPath(idOrPath) : Live(idOrPath);
  if (!item) return NotFound(idOrPath);
  if (item->folder) return BadParam("a folder has no content");
  ref.stream = std::make_shared<std::ifstream>(item->blob, std::ios::binary);
  ref.size = item->size;
  return Result::Ok(json());
}

ChangeNote DriveStore::Note(const Item& changed, const std::string& action, const json& detail) {
  const Tree& t = trees_[changed.tree];
  ChangeNote note;
  // My Drive changes go to the user's number, shared folders to their id with a prefix, and the
  // other drives to their bare id.
  switch (t.kind) {
    case TreeKind::MyDrive: note.topic = user_.value("userIdNo", ""); break;
    case TreeKind::SharedFolder: note.topic = "sharedFolder_" + t.ownId; break;
    default: note.topic = t.ownId; break;
  }
  std::string path = TreeRelativePath(changed);
  // In messages a folder's path ends in "/", which tells it from a file.
  if (changed.folder && path.back() != '/') path += "/";
  json p = {{"action", action},
            {"ownerId", user_.value("userIdNo", "")},
            {"target", json::array({changed.id})},
            {"targetPath", json::array({path})},
            {"clientKey", otherClientKey_},
            {"resourceLocation", std::to_string(t.resourceLocation)}};
  json d = detail;
  d["resourceName"] = changed.name;
  d["userName"] = "Other User";
  p["detail"] = d;
  note.payload = p;
  return note;
}

// Makes a change as if another user had made it, without the permission and lock checks of the
// drive API. The note is returned in the list and not sent here, as the mutex is still held.
Result DriveStore::Change(const json& req, std::vector<ChangeNote>& notes) {
  std::lock_guard<std::mutex> lock(mu_);
  try {
    std::string op = JsonString(req, "op");
    std::string path = JsonString(req, "path");
    if (path.empty()) return BadParam("path is required");
    Item* changed = nullptr;
    json detail = json::object();
    if (op == "write" || op == "mkdir") {
      // "/my/docs/a.txt" is split into the parent "/my/docs" and the name "a.txt".
      size_t slash = path.find_last_of('/');
      std::string name = path.substr(slash + 1);
      if (auto bad = CheckName(name)) return *bad;
      Item* parent = ResolveControlPath(path.substr(0, slash));
      if (!parent || !parent->folder) return NotFound("parent of " + path);
      std::string parentId = parent->id;
      Item* existing = ChildByName(*parent, name);
      if (op == "mkdir") {
        if (existing) return Duplicate(name);
        changed = &AddItem(parent->tree, parentId, name, true, "");
      } else {
        if (existing && existing->folder) return Duplicate(name);
        // Writing to an existing file replaces its content and keeps its id.
        changed = existing ? existing : &AddItem(parent->tree, parentId, name, false, "");
        Result r = FillContent(*changed, req);
        if (r.error) return r;
        changed->modified = req.value("modifiedTimeInMillis", Now());
      }
      Touch(parentId);
    } else {
      changed = ResolveControlPath(path);
      if (!changed || changed->parentId.empty()) return NotFound(path);
      Item& parent = items_[changed->parentId];
      if (op == "rename") {
        std::string name = JsonString(req, "name");
        if (auto bad = CheckName(name)) return *bad;
        if (ChildByName(parent, name, changed->id)) return Duplicate(name);
        // Taken before the rename, since the path is worked out from the current names.
        std::string src = TreeRelativePath(*changed);
        SetName(*changed, name);
        detail = {{"actionName", "rename"}, {"targetSrc", src}, {"targetDst", TreeRelativePath(*changed)}};
        Touch(parent.id);
      } else if (op == "move") {
        Item* to = ResolveControlPath(JsonString(req, "to"));
        if (!to || !to->folder) return NotFound("target folder");
        // Refuses a target in another tree, and a folder moved into itself or below itself, which
        // would cut the branch off from its root.
        if (to->tree != changed->tree || InSubtree(changed->id, to->id))
          return Result::Fail(400, "INVALID_TO_FOLDER", "Invalid target folder");
        if (ChildByName(*to, changed->name, changed->id)) return Duplicate(changed->name);
        // The old path has to be read before parentId changes.
        std::string src = TreeRelativePath(*changed);
        UnlinkChild(parent, *changed);
        Touch(parent.id);
        changed->parentId = to->id;
        LinkChild(*to, *changed);
        Touch(to->id);
        detail = {{"actionName", "move"}, {"targetSrc", src}, {"targetDst", TreeRelativePath(*changed)}};
      } else if (op == "delete") {
        // Sets the mark and unlinks the item but keeps parentId, so its path can still be given in
        // the reply and the note.
        changed->trashed = true;
        UnlinkChild(parent, *changed);
        Touch(parent.id);
      } else if (op == "touch") {
        changed->modified = req.value("modifiedTimeInMillis", Now());
        Touch(parent.id);
      } else {
        return BadParam("unknown op " + op);
      }
    }
    json reply = {{"id", changed->id}, {"item", ItemJson(*changed, false, "127.0.0.1")}};
    if (JsonBool(req, "push", true)) {
      ChangeNote note = Note(*changed, "ADDON_NOTI_update_sync", detail);
      // A test can send a message or topic of its own in place of the generated one.
      if (req.contains("message")) note.payload = req["message"];
      if (req.contains("topic")) note.topic = req["topic"].get<std::string>();
      reply["topic"] = note.topic;
      reply["message"] = note.payload;
      notes.push_back(note);
    }
    return Result::Ok(reply);
  } catch (const std::exception& e) {
    return BadParam(std::string("bad change: ") + e.what());
  }
}

// Sets the flag directly, without the checks of Lock: any live item in any state can be changed.
// By default the lock belongs to another user.
Result DriveStore::SetLock(const json& req, std::vector<ChangeNote>& notes) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string target = JsonString(req, "path");
  Item* item = !target.empty() ? ResolveControlPath(target) : Live(JsonString(req, "id"));
  if (!item) return NotFound("lock target");
  bool locked = JsonBool(req, "locked", true);
  if (JsonBool(req, "byOther", true)) item->lockedByOther = locked;
  else item->lockedBySelf = locked;
  if (JsonBool(req, "push", true)) {
    ChangeNote note = Note(*item, "ADDON_NOTI_update_sync", {{"actionName", locked ? "fileLock" : "fileUnLock"}});
    notes.push_back(note);
  }
  return Result::Ok({{"id", item->id}, {"locked", locked}});
}

Result DriveStore::SetQuota(const json& req) {
  std::lock_guard<std::mutex> lock(mu_);
  if (req.contains("total")) quotaTotal_ = req["total"].get<int64_t>();
  // Cleared first so that UsedBytes gives the real files alone. With a total of 1000 and 300 in
  // files, "fill" adds 700 and a "used" of 500 adds 200; a "used" of 100 adds nothing and 300 is
  // reported.
  quotaExtraUsed_ = 0;
  int64_t real = UsedBytes();
  if (JsonBool(req, "fill", false)) quotaExtraUsed_ = std::max<int64_t>(0, quotaTotal_ - real);
  else if (req.contains("used")) quotaExtraUsed_ = std::max<int64_t>(0, req["used"].get<int64_t>() - real);
  return Result::Ok({{"total", quotaTotal_}, {"used", UsedBytes()}});
}

Result DriveStore::SetClock(const json& req) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the difference is stored, so the clock runs on from the given time. A request with
  // neither key goes back to real time.
  if (req.contains("nowMillis")) clockOffset_ = req["nowMillis"].get<int64_t>() - RealNowMillis();
  else if (req.contains("offsetMillis")) clockOffset_ = req["offsetMillis"].get<int64_t>();
  else clockOffset_ = 0;
  return Result::Ok({{"nowMillis", Now()}, {"offsetMillis", clockOffset_}});
}

Result DriveStore::SetImage(const json& req) {
  std::string bytes;
  if (!req.is_object() || !req.contains("name") || !req["name"].is_string() ||
      !Base64Decode(req.value("contentBase64", ""), bytes))
    return Result::Fail(400, "BAD_REQUEST", "name and contentBase64 are needed");
  // The lock is taken only after decoding, which needs no shared state. A picture of the same name
  // is replaced.
  std::lock_guard<std::mutex> lock(mu_);
  images_[req["name"].get<std::string>()] = bytes;
  return Result::Ok({{"size", bytes.size()}});
}

bool DriveStore::Image(const std::string& name, std::string& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = images_.find(name);
  if (it == images_.end()) return false;
  bytes = it->second;
  return true;
}

// Changes only the keys that are given, one after another. If a value has the wrong type, the ones
// set before it stay.
Result DriveStore::SetConfig(const json& req) {
  std::lock_guard<std::mutex> lock(mu_);
  try {
    if (req.contains("sessionCookie")) sessionCookie_ = req["sessionCookie"].get<std::string>();
    if (req.contains("maxFileSize")) maxFileSize_ = req["maxFileSize"].get<int64_t>();
    if (req.contains("rootPageSize")) rootPageSize_ = std::max(1, req["rootPageSize"].get<int>());
    if (req.contains("aclEnabled")) aclEnabled_ = req["aclEnabled"].get<bool>();
    if (req.contains("registerClients")) registerClients_ = req["registerClients"].get<bool>();
    if (req.contains("aclDeniedMacs")) {
      // The given list replaces the old one and is not added to it.
      aclDeniedMacs_.clear();
      for (const auto& m : req["aclDeniedMacs"]) aclDeniedMacs_.insert(m.get<std::string>());
    }
    if (req.contains("user")) user_.update(req["user"]);
    if (req.contains("storageHashHeader")) storageHashHeader_ = req["storageHashHeader"].get<std::string>();
    if (req.contains("storageHashPrefix")) storageHashPrefix_ = req["storageHashPrefix"].get<std::string>();
  } catch (const std::exception& e) {
    return BadParam(std::string("bad config: ") + e.what());
  }
  return Result::Ok({{"sessionCookie", sessionCookie_}, {"rootPageSize", rootPageSize_}});
}

// ---------------------------------------------------------------- drive API

bool DriveStore::SessionAccepted(const std::string& cookieHeader) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sessionCookie_.empty()) return true;
  // Splits the header at ";" and trims spaces; a whole "name=value" part has to match. In "a=1;
  // b=2" the parts compared are "a=1" and "b=2".
  size_t start = 0;
  while (start <= cookieHeader.size()) {
    size_t end = cookieHeader.find(';', start);
    if (end == std::string::npos) end = cookieHeader.size();
    std::string part = cookieHeader.substr(start, end - start);
    size_t b = part.find_first_not_of(' '), e = part.find_last_not_of(' ');
    if (b != std::string::npos && part.substr(b, e - b + 1) == sessionCookie_) return true;
    start = end + 1;
  }
  return false;
}

void DriveStore::NoteClient(const std::string& clientKey, const std::string& ip) {
  if (clientKey.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Only the first request of a key is recorded, so address and login time do not change
  // afterwards.
  if (registerClients_ && !clients_.count(clientKey)) clients_[clientKey] = LoginClient{clientKey, ip, FormatIsoTime(Now())};
}

Result DriveStore::UserMe(const std::set<std::string>& expand) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string restricted = user_.value("addressRestricted", "");
  // A non-empty text makes the whole call fail and is itself the error message.
  if (!restricted.empty()) return Result::Fail(403, "IP_ADDRESS_RESTRICTED", restricted);
  json j;
  for (const char* k : {"userName", "userId", "userIdNo", "domainId", "tenantId", "email"}) j[k] = user_.value(k, "");
  j["resourceLocation"] = user_["resourceLocation"].get<int>();
  // The blocks from here on are added only if the client asks for them by name.
  if (expand.count("userDetail")) {
    json d = {{"email", user_.value("email", "")}};
    if (user_.contains("profileImage") && user_["profileImage"].is_string()) d["profileImage"] = user_["profileImage"];
    j["userDetail"] = d;
  }
  if (expand.count("serviceFunction"))
    j["serviceFunction"] = {{"usePrivateFolder", user_.value("usePrivateFolder", true)},
                            {"onServices", user_["onServices"]},
                            {"onServiceDetails", user_["onServiceDetails"]},
                            {"onFunctionCodes", user_["onFunctionCodes"]}};
  if (expand.count("domainSetting"))
    j["domainSetting"] = {{"useFileRequest", user_.value("useFileRequest", true)},
                          {"restrictedExtensions", user_["restrictedExtensions"]}};
  if (expand.count("isDriveAdministrator")) {
    bool admin = user_.value("isDriveAdministrator", false);
    j["isDriveAdministrator"] = admin;
    j["drive"] = {{"isDriveAdministrator", admin}};
  }
  return Result::Ok(j);
}

Result DriveStore::Quota() {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t used = UsedBytes();
  // Used can be above the total, for instance after a test lowers it, so unused is held at 0.
  return Result::Ok({{"used", used}, {"unused", std::max<int64_t>(0, quotaTotal_ - used)}, {"total", quotaTotal_}});
}

Result DriveStore::ServerTime() {
  std::lock_guard<std::mutex> lock(mu_);
  return Result::Ok({{"currentTimeInMillis", Now()}});
}

// Lists one page of a folder. The cursor holds the sort key of the last item sent, not a position,
// so items added or removed between two calls do not shift the next page.
Result DriveStore::ListChildren(int rl, const std::string& parentId, int count, const std::string& cursor,
                                const std::string& fileType, const std::string& orderBy, bool capabilities,
                                const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  Result err;
  Item* parent = LiveInRl(rl, parentId, err);
  if (!parent) return err;
  if (!parent->folder) return BadParam("parentFileId is not a folder");
  bool desc = false;
  if (orderBy == "fileName desc") desc = true;
  else if (!orderBy.empty() && orderBy != "fileName asc") return BadParam("unsupported orderBy: " + orderBy);
  if (count <= 0 || count > 10000) return BadParam("count must be 1 to 10000");
  std::string after;
  if (!cursor.empty() && !Base64Decode(cursor, after)) return BadParam("invalid cursor");
  std::vector<const Item*> kids;
  for (const auto& cid : parent->children) {
    const Item& c = items_[cid];
    if (c.trashed) continue;
    if (!fileType.empty()) {
      // "FOLDER" keeps folders; any other type keeps the files whose name gives that type.
      if (fileType == "FOLDER" ? !c.folder : (c.folder || TypeOfName(c.name) != fileType)) continue;
    }
    std::string key = SortKey(c);
    // The comparison takes in equality, so the item the cursor came from is not sent again. The
    // direction follows the sort order.
    if (!after.empty() && (desc ? key >= after : key <= after)) continue;
    kids.push_back(&c);
  }
  std::sort(kids.begin(), kids.end(), [desc](const Item* a, const Item* b) {
    return desc ? SortKey(*a) > SortKey(*b) : SortKey(*a) < SortKey(*b);
  });
  json files = json::array();
  for (size_t i = 0; i < kids.size() && int(i) < count; ++i) files.push_back(ItemJson(*kids[i], capabilities, host));
  json meta = json::object();
  // Set only if something is left over. Five children with a count of 2 give pages of 2, 2 and 1,
  // and the last one has no cursor.
  if (kids.size() > size_t(count)) meta["nextCursor"] = Base64Encode(SortKey(*kids[size_t(count) - 1]), true);
  return Result::Ok({{"files", files}, {"responseMetaData", meta}});
}

Result DriveStore::ByPath(int rl, const std::string& filePath, const std::string& parentId, TreeKind driveKind,
                          const std::string& driveId, bool capabilities, const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  if (filePath.empty()) return BadParam("filePath is empty");
  Item* base = nullptr;
  Result err;
  // The path starts at one of three places: a real parent folder, the drive named by its id, or
  // the root of My Drive.
  if (!parentId.empty() && parentId != kVirtualCollab && parentId != kVirtualMessage) {
    base = LiveInRl(rl, parentId, err);
    if (!base) return err;
  } else if (driveKind != TreeKind::MyDrive) {
    for (const auto& t : trees_)
      if (t.kind == driveKind && t.ownId == driveId) base = Live(t.rootId);
    if (!base) return NotFound("drive " + driveId);
    if (trees_[base->tree].resourceLocation != rl) return NotFound("drive " + driveId + " in resource location");
    // Without a parent the path starts below the virtual folder, that is
    // with the drive's own name: "/Plans/sub/x.txt".
    size_t b = filePath.find_first_not_of('/');
    size_t e = b == std::string::npos ? std::string::npos : filePath.find('/', b);
    std::string first = b == std::string::npos ? "" : filePath.substr(b, e == std::string::npos ? e : e - b);
    if (!EqualsNoCase(first, trees_[base->tree].name)) return NotFound("path " + filePath);
    std::string below = e == std::string::npos ? "/" : filePath.substr(e);
    // The drive is a folder, so "/Plans" without the final slash is not found, while "/Plans/"
    // gives its root.
    if (e == std::string::npos && filePath.back() != '/') return NotFound("path " + filePath);
    return ByPathBelow(*base, below, capabilities, host);
  } else {
    base = LiveInRl(rl, "root", err);
    if (!base) return err;
  }
  return ByPathBelow(*base, filePath, capabilities, host);
}

// Follows the path name by name from base. A final slash asks for a folder: "/docs/" finds only a
// folder and "/docs" only a file. The path must not be empty.
Result DriveStore::ByPathBelow(Item& base, const std::string& filePath, bool capabilities, const std::string& host) {
  bool wantFolder = filePath.back() == '/';
  Item* cur = &base;
  size_t start = 0;
  while (cur && start < filePath.size()) {
    size_t end = filePath.find('/', start);
    if (end == std::string::npos) end = filePath.size();
    if (end > start) {
      // A file with more names after it ends the search, as it cannot have children.
      if (!cur->folder) cur = nullptr;
      else cur = ChildByName(*cur, filePath.substr(start, end - start));
    }
    start = end + 1;
  }
  // A path of slashes alone means base itself, so the test for the final slash does not apply.
  bool onlySlashes = filePath.find_first_not_of('/') == std::string::npos;
  if (!cur || (!onlySlashes && cur->folder != wantFolder)) return NotFound("path " + filePath);
  return Result::Ok(ItemJson(*cur, capabilities, host));
}

Result DriveStore::Search(int rl, const std::string& keyword, const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  if (keyword.empty()) return BadParam("keyword is empty");
  std::string needle = ToLowerAscii(keyword);
  std::vector<const Item*> hits;
  for (auto& [id, item] : items_) {
    // Roots are left out as they have no name of their own. Live is needed because an item in a
    // trashed folder has no mark itself.
    if (item.parentId.empty() || trees_[item.tree].resourceLocation != rl || !Live(id)) continue;
    if (ToLowerAscii(item.name).find(needle) != std::string::npos) hits.push_back(&item);
  }
  std::sort(hits.begin(), hits.end(), [](const Item* a, const Item* b) { return SortKey(*a) < SortKey(*b); });
  json files = json::array();
  // Stops at 1000 hits and gives no cursor.
  for (size_t i = 0; i < hits.size() && i < 1000; ++i) files.push_back(ItemJson(*hits[i], false, host));
  return Result::Ok({{"files", files}});
}

Result DriveStore::GetItem(int rl, const std::string& id, bool capabilities, const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  Result err;
  Item* item = LiveInRl(rl, id, err);
  if (!item) return err;
  return Result::Ok(ItemJson(*item, capabilities, host));
}

Result DriveStore::PathHierarchy(int rl, const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  Result err;
  Item* item = LiveInRl(rl, id, err);
  if (!item) return err;
  bool myDrive = trees_[item->tree].kind == TreeKind::MyDrive;
  std::vector<const Item*> chain;
  // Climbs from the item to the root, and the list is then written in reverse, top first. The root
  // of My Drive is left out; the root of another tree is included under the tree's name.
  for (const Item* cur = item; cur; cur = cur->parentId.empty() ? nullptr : &items_[cur->parentId]) {
    if (cur->parentId.empty() && myDrive) break;
    chain.push_back(cur);
  }
  json list = json::array();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    list.push_back({{"fileId", (*it)->id},
                    {"fileName", (*it)->parentId.empty() ? trees_[(*it)->tree].name : (*it)->name},
                    {"filePath", TreeRelativePath(**it)}});
  return Result::Ok({{"path-hierarchy", list}});
}

Result DriveStore::ResourceLocations(const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ids.empty()) return BadParam("fileIds is empty");
  json list = json::array();
  // Ids that are unknown or trashed are skipped, so the answer can be shorter than the question.
  for (const auto& id : ids)
    if (Item* item = Live(id)) list.push_back({{"fileId", id}, {"resourceLocation", trees_[item->tree].resourceLocation}});
  return Result::Ok({{"resourceLocations", list}});
}

// Lists the folders at or below the given one whose direct children changed at baseTime or later,
// oldest change first. A count out of range becomes 1000 here, whereas ListChildren refuses it.
Result DriveStore::ModifiedFolders(int rl, const std::string& id, int64_t baseTime, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  Result err;
  Item* top = LiveInRl(rl, id, err);
  if (!top) return err;
  if (!top->folder) return BadParam("not a folder");
  if (count <= 0 || count > 1000) count = 1000;
  std::vector<const Item*> found;
  std::function<void(const Item&)> walk = [&](const Item& f) {
    // A folder that did not change is still walked through, since Touch marks only the direct
    // parent of a change.
    if (f.contentChanged >= baseTime) found.push_back(&f);
    for (const auto& cid : f.children) {
      const Item& c = items_[cid];
      if (c.folder && !c.trashed) walk(c);
    }
  };
  walk(*top);
  std::sort(found.begin(), found.end(), [](const Item* a, const Item* b) { return a->contentChanged < b->contentChanged; });
  json list = json::array();
  for (size_t i = 0; i < found.size() && int(i) < count; ++i)
    list.push_back({{"fileId", found[i]->id},
                    {"fileName", found[i]->name},
                    {"filePath", TreeRelativePath(*found[i])},
                    {"modifiedTimeInMillis", found[i]->contentChanged}});
  return Result::Ok({{"modifiedFolders", list}});
}

Result DriveStore::CreateFolder(int rl, const std::string& parentId, const json& body, const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  Result err;
  Item* parent = WritableFolderInRl(rl, parentId, err);
  if (!parent) return err;
  std::string name = JsonString(body, "fileName");
  if (auto bad = CheckName(name)) return *bad;
  if (ChildByName(*parent, name)) return Duplicate(name);
  std::string pid = parent->id;
  Item& created = AddItem(parent->tree, pid, name, true, "");
  // The parent's list of children changed, so the parent is marked; AddItem does not do that.
  Touch(pid);
  return Result::Ok(ItemJson(created, false, host));
}

Result DriveStore::Rename(int rl, const std::string& id, const json& body, bool suffixOnDuplicate,
                          const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  Result err;
  Item* item = ChangeableInRl(rl, id, "renamed", err);
  if (!item) return err;
  std::string name = JsonString(body, "fileName");
  if (auto bad = CheckName(name)) return *bad;
  Item& parent = items_[item->parentId];
  // The item itself is left out of the search, so a change of case alone is allowed.
  if (ChildByName(parent, name, item->id)) {
    if (!suffixOnDuplicate) return Duplicate(name);
    // Uses the wanted name with a number, such as "a (1).txt"; the reply tells the client the name
    // it got.
    name = UniqueName(parent, name, item->id);
  }
  SetName(*item, name);
  Touch(parent.id);
  return Result::Ok(ItemJson(*item, false, host));
}

Result DriveStore::Move(int rl, const std::string& id, const json& body, const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  Result err;
  Item* item = ChangeableInRl(rl, id, "moved", err);
  if (!item) return err;
  std::string toId = JsonString(body, "toParentFileId");
  if (toId.empty()) return BadParam("toParentFileId is required");
  Item* to = Live(toId);
  if (!to) return NotFound("folder " + toId);
  // The target has to be in the same tree, which has one permission for all its items, so
  // CheckWritable need not be called for it again.
  if (!to->folder || to->tree != item->tree || InSubtree(item->id, to->id))
    return Result::Fail(400, "INVALID_TO_FOLDER", "Invalid target folder: " + toId);
  // Moving an item to the folder it is already in succeeds and marks nothing as changed.
  if (to->id != item->parentId) {
    if (ChildByName(*to, item->name, item->id)) return Duplicate(item->name);
    // Unlinking and marking the old parent come first, while parentId still points to it.
    UnlinkChild(items_[item->parentId], *item);
    Touch(item->parentId);
    item->parentId = to->id;
    LinkChild(*to, *item);
    Touch(to->id);
  }
  return Result::Ok(ItemJson(*item, false, host));
}

// Copies an item and what lies below it under new ids and returns the id of the top copy. The
// modified time is kept and the created time is now; locks, links and sharing marks are not taken
// over.
std::string DriveStore::CopySubtree(const Item& src, const std::string& parentId, const std::string& name,
                                    size_t tree) {
  Item& copy = AddItem(tree, parentId, name, src.folder, "");
  copy.modified = src.modified;
  SetSize(copy, src.size);
  if (!src.folder) copy.blob = CopyBlob(src.blob);
  std::string copyId = copy.id;
  for (const auto& cid : std::set<std::string>(src.children)) {
    const Item& child = items_[cid];
    // Passes the child's own name, so a new name applies to the top item only.
    if (!child.trashed) CopySubtree(child, copyId, child.name, tree);
  }
  return copyId;
}

Result DriveStore::Copy(const std::string& id, const json& body, const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  Item* src = Live(id);
  if (!src) return NotFound("file " + id);
  if (src->parentId.empty()) return NotSupported("a drive root cannot be copied");
  std::string toId = JsonString(body, "toParentFileId");
  if (toId.empty()) return BadParam("toParentFileId is required");
  Item* to = Live(toId);
  if (!to) return NotFound("folder " + toId);
  if (!to->folder || InSubtree(src->id, to->id))
    return Result::Fail(400, "INVALID_TO_FOLDER", "Invalid target folder: " + toId);
  if (Result w = CheckWritable(*to); w.error) return w;
  std::string name = JsonString(body, "fileName", src->name);
  if (auto bad = CheckName(name)) return *bad;
  bool overwrite = JsonBool(body, "overwrite", false);
  bool suffix = JsonBool(body, "suffixOnDuplicate", false);
  int64_t copySize = 0;
  // Adds up the files below src for the quota test. Trashed children are no longer in the child
  // sets and so are not counted.
  std::function<void(const Item&)> sum = [&](const Item& i) {
    copySize += i.folder ? 0 : i.size;
    for (const auto& c : i.children) sum(items_[c]);
  };
  sum(*src);
  Item* existing = ChildByName(*to, name);
  // Copying a file onto itself returns it unchanged. This comes before the overwrite branch, which
  // would remove the very content it is about to copy.
  if (existing && existing->id == src->id) return Result::Ok(ItemJson(*src, false, host));
  // Only a file that is overwritten gives space back: a copy of 50 over a file of 30 needs 20
  // free. A replaced folder goes to the trash and still counts.
  int64_t freed = existing && overwrite && !existing->folder ? existing->size : 0;
  // Only My Drive, tree 0, has a quota.
  if (to->tree == 0 && copySize - freed > quotaTotal_ - UsedBytes())
    return Result::Fail(403, "EXCEED_CAPACITY", "Not enough storage space");
  std::string toParent = to->id;
  if (existing) {
    if (overwrite) {
      if (existing->folder != src->folder) return Duplicate(name);
      if (existing->lockedByOther) return LockedByOther(name);
      if (!src->folder) {
        // Overwriting in place keeps the target's id.
        if (!existing->blob.empty()) fs::remove(existing->blob);
        existing->blob = CopyBlob(src->blob);
        SetSize(*existing, src->size);
        existing->modified = src->modified;
        Touch(toParent);
        return Result::Ok(ItemJson(*existing, false, host));
      }
      // A folder is replaced as a whole and not merged: the old one goes to the trash and the copy
      // gets a new id.
      existing->trashed = true;
      UnlinkChild(*to, *existing);
    } else if (suffix) {
      name = UniqueName(*to, name, "");
    } else {
      return Duplicate(name);
    }
  }
  std::string copyId = CopySubtree(*src, toParent, name, to->tree);
  Touch(toParent);
  return Result::Ok(ItemJson(items_[copyId], false, host));
}

Result DriveStore::Delete(int rl, const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  Result err;
  Item* item = ChangeableInRl(rl, id, "deleted", err);
  if (!item) return err;
  // Only this item is marked; Live hides what lies below it. The content files stay, and count as
  // used, until PurgeTrash.
  item->trashed = true;
  UnlinkChild(items_[item->parentId], *item);
  Touch(item->parentId);
  return Result::Ok(json::object());
}

// Removes a trashed item for good, with all below it. The item must carry the mark itself, so
// something inside a trashed folder cannot be purged alone. Location and drive id are compared
// only outside My Drive.
Result DriveStore::PurgeTrash(TreeKind kind, int rl, const std::string& ownId, const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end() || !it->second.trashed) return NotFound("trash item " + id);
  const Tree& t = trees_[it->second.tree];
  if (t.kind != kind || (kind != TreeKind::MyDrive && (t.ownId != ownId || t.resourceLocation != rl)))
    return NotFound("trash item " + id + " in this drive");
  EraseSubtree(id);
  return Result::Ok(json::object());
}

Result DriveStore::UpdateModifiedTime(int rl, const std::string& id, const json& body, const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = body.find("modifiedTimeInMillis");
  if (it == body.end() || !it->is_number_integer() || it->get<int64_t>() < 0)
    return BadParam("modifiedTimeInMillis must be a non-negative integer");
  Result err;
  Item* item = LiveInRl(rl, id, err);
  if (!item) return err;
  if (Result w = CheckWritable(*item); w.error) return w;
  // The parent is not marked with Touch, so this change does not show in ModifiedFolders.
  item->modified = it->get<int64_t>();
  return Result::Ok(ItemJson(*item, false, host));
}

Result DriveStore::Lock(int rl, const std::string& id, bool lock) {
  std::lock_guard<std::mutex> guard(mu_);
  Result err;
  Item* item = LiveInRl(rl, id, err);
  if (!item) return err;
  if (item->folder) return NotSupported("a folder cannot be locked");
  if (lock) {
    // A second lock is refused even if the first is the user's own.
    if (item->lockedBySelf || item->lockedByOther)
      return Result::Fail(409, "ALREADY_LOCKED_FILE", "The file is already locked: " + item->name);
    item->lockedBySelf = true;
  } else {
    // Another user's lock gives 423 here, while a file without any lock gives 409 below.
    if (item->lockedByOther) return LockedByOther(item->name);
    if (!item->lockedBySelf) return Result::Fail(409, "NOT_LOCKED_FILE", "The file is not locked: " + item->name);
    item->lockedBySelf = false;
  }
  return Result::Ok(json::object());
}

// First step of an upload: checks whether it would be accepted and hands out a token. No item
// exists until CommitUpload, so nothing shows in listings yet.
Result DriveStore::CheckUpload(int rl, const std::string& parentId, const json& body, const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  Result err;
  Item* parent = WritableFolderInRl(rl, parentId, err);
  if (!parent) return err;
  if (!body.is_object()) return BadParam("body must be a JSON object");
  std::string name = JsonString(body, "fileName");
  if (auto bad = CheckName(name)) return *bad;
  auto sizeIt = body.find("fileSize");
  if (sizeIt == body.end() || !sizeIt->is_number_integer()) return BadParam("fileSize must be an integer");
  // Any negative size becomes -1, which skips the size and quota tests here and the comparison at
  // commit.
  int64_t size = std::max<int64_t>(-1, sizeIt->get<int64_t>());  // negative: not known yet
  int64_t modified = Now();
  if (body.contains("modifiedTime")) {
    if (!body["modifiedTime"].is_string() || !ParseIsoTime(body["modifiedTime"].get<std::string>(), modified))
      return BadParam("modifiedTime is not a valid date-time text");
  }
  bool overwrite = JsonBool(body, "overwrite", false);
  bool autoCorrect = JsonBool(body, "autoCorrectName", false);
  if (maxFileSize_ > 0 && size > maxFileSize_)
    return Result::Fail(400, "OVER_MAX_FILE_SIZE", "File size is too large: " + std::to_string(maxFileSize_));
  Item* existing = ChildByName(*parent, name);
  std::string fileId;
  int64_t freed = 0;
  // A folder of the same name cannot be overwritten by a file, even if overwrite is set; the name
  // is then either corrected or refused.
  if (existing && (existing->folder || !overwrite)) {
    if (!autoCorrect) return Duplicate(name);
    name = UniqueName(*parent, name, "");
    existing = nullptr;
  }
  if (existing) {
    if (existing->lockedByOther) return LockedByOther(name);
    // Overwriting keeps the file's id, and its old size counts as freed.
    fileId = existing->id;
    freed = existing->size;
  } else {
    fileId = NewId(trees_[parent->tree].resourceLocation);
  }
  // With 100 used of 120, a file of 50 over one of 40 fits since it needs only 10 more. Space is
  // not reserved, so the commit tests again.
  if (parent->tree == 0 && size > 0 && size - freed > quotaTotal_ - UsedBytes())
    return Result::Fail(403, "EXCEED_CAPACITY", "Not enough storage space");
  std::string token = RandomHex(16);
  uploads_[token] = UploadTicket{parent->id, name, fileId, size, modified};
  return Result::Ok({{"fileId", fileId},
                     {"fileName", name},
                     {"offset", 0},
                     {"uploadUrl", "https://" + host + "/upload?token=" + token},
                     {"uploadPath", "/upload"},
                     {"uploadQuery", "token=" + token}});
}

// Copies the ticket and leaves it in place, so an upload that breaks off can be tried again with
// the same token.
Result DriveStore::BeginUpload(const std::string& token, UploadTicket& ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = uploads_.find(token);
  if (it == uploads_.end()) return NotFound("upload " + token);
  ticket = it->second;
  return Result::Ok(json());
}

// Last step of an upload: turns the received file into an item's content. The file belongs to the
// store from this call on.
Result DriveStore::CommitUpload(const std::string& token, const std::string& file, int64_t received) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every refusal below goes through this, so a rejected upload leaves no file behind.
  auto fail = [&](Result r) {
    fs::remove(file);
    return r;
  };
  auto it = uploads_.find(token);
  if (it == uploads_.end()) return fail(NotFound("upload " + token));
  UploadTicket ticket = it->second;
  // Used up before the other checks, so the token does not work a second time even if this commit
  // is refused.
  uploads_.erase(it);
  if (ticket.declaredSize >= 0 && received != ticket.declaredSize)
    return fail(Result::Fail(400, "FILE_INCOMPLETE",
                             "Received " + std::to_string(received) + " of " + std::to_string(ticket.declaredSize) +
                                 " bytes"));
  // Folder, name, lock and quota are tested once more, because other requests may have changed the
  // drive while the body was coming in.
  Item* parent = Live(ticket.parentId);
  if (!parent) return fail(NotFound("upload folder " + ticket.parentId));
  Item* existing = ChildByName(*parent, ticket.name);
  if (existing && existing->folder) return fail(Duplicate(ticket.name));
  if (existing && existing->lockedByOther) return fail(LockedByOther(ticket.name));
  int64_t freed = existing ? existing->size : 0;
  if (parent->tree == 0 && received - freed > quotaTotal_ - UsedBytes())
    return fail(Result::Fail(403, "EXCEED_CAPACITY", "Not enough storage space"));
  const std::string& blob = file;
  std::string pid = parent->id;
  Item* target = existing;
  if (!target) {
    // The promised id may have been taken since CheckUpload; an empty one makes AddItem choose
    // another. If a file of that name exists by now, its own id is kept.
    std::string id = items_.count(ticket.fileId) ? "" : ticket.fileId;
    target = &AddItem(parent->tree, pid, ticket.name, false, id);
  } else if (!target->blob.empty()) {
    // Downloads still open on the old content have their own stream; the new content is a
    // different file and not a rewrite of this one.
    fs::remove(target->blob);
  }
  target->blob = blob;
  // Set through SetSize so that the quota sum moves by the difference to the old size.
  SetSize(*target, received);
  target->modified = ticket.modified;
  Touch(pid);
  return Result::Ok({{"fileId", target->id},
                     {"resourceCid", Base64Encode(target->id, true)},
                     {"InjectionUploaded", "false"},
                     {"accessKey", RandomHex(8)},
                     {"streamLength", received},
                     {"resourceSize", received}});
}

Result DriveStore::Download(const std::string& key, BlobRef& ref) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string id;
  // The key is the item's id in Base64, as ItemJson puts it into downloadUrl.
  if (!Base64Decode(key, id)) return NotFound("download " + key);
  Item* item = Live(id);
  if (!item) return NotFound("file " + id);
  if (item->folder) return BadParam("a folder cannot be downloaded");
  // Opened under the lock: a later upload replaces the content file, and the
  // open stream keeps reading the version that was current now.
  ref.stream = std::make_shared<std::ifstream>(item->blob, std::ios::binary);
  if (!*ref.stream) return Result::Fail(500, "INTERNAL_SERVER_ERROR", "Content file is missing");
  ref.size = item->size;
  return Result::Ok(json());
}

namespace {

// The bitwise form of the CRC-32 that PNG chunks use. Subtracting the low bit from 0 gives a mask
// of all ones or all zeros, which applies the polynomial without a branch.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG lengths, sizes and checksums, and the Adler-32 in zlib data, have the high byte first.
std::string BigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A 4 x 4 RGB picture of one colour, stored (uncompressed deflate blocks).
std::string SolidPng(unsigned char r, unsigned char g, unsigned char b) {
  // Each row is one filter byte and 4 pixels of 3 bytes, 13 in all, so raw has 52 bytes.
  std::string raw;
  for (int y = 0; y < 4; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < 4; ++x) raw += std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  }
  // zlib header, one stored block, Adler-32.
  std::string z = "\x78\x01";
  // Marks the block as the last one and as stored without compression.
  z.push_back(1);
  const uint16_t len = static_cast<uint16_t>(raw.size());
  // A stored block gives its length with the low byte first and then its complement: 52 becomes 34
  // 00 CB FF in hex.
  z.push_back(static_cast<char>(len & 0xFF));
  z.push_back(static_cast<char>(len >> 8));
  z.push_back(static_cast<char>(~len & 0xFF));
  z.push_back(static_cast<char>((~len >> 8) & 0xFF));
  z += raw;
  // Adler-32 has two running sums: a starts at 1 and adds the bytes, bsum adds each value of a and
  // ends in the upper half.
  uint32_t a = 1, bsum = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    bsum = (bsum + a) % 65521;
  }
  z += BigEndian((bsum << 16) | a);
  auto chunk = [](const std::string& kind, const std::string& data) {
    // The length counts the data alone, while the checksum also covers the four letters of the
    // kind.
    return BigEndian(static_cast<uint32_t>(data.size())) + kind + data + BigEndian(Crc32(kind + data));
  };
  // Width and height, then bit depth 8 and colour type 2 for RGB. The explicit length of 5 is
  // needed as the zero bytes would otherwise end the text.
  const std::string header = BigEndian(4) + BigEndian(4) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", z) + chunk("IEND", "");
}

}  // namespace

Result DriveStore::Thumbnail(const std::string& key, std::string& png) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string id;
  if (!Base64Decode(key, id)) return NotFound("download " + key);
  Item* item = Live(id);
  if (!item || item->folder || !item->hasThumbnail) return NotFound("thumbnail " + id);
  // The colour comes from the id, so an item has the same picture each time, and tests can tell
  // different items apart in most cases.
  const uint32_t hash = Crc32(item->id);
  png = SolidPng(static_cast<unsigned char>(hash), static_cast<unsigned char>(hash >> 8),
                 static_cast<unsigned char>(hash >> 16));
  return Result::Ok(json());
}

// Lists one page of the drives of a kind. The cursor here holds a position, "offset:N" in Base64,
// unlike the sort key that ListChildren uses.
Result DriveStore::RootList(TreeKind kind, const std::string& cursor, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<const Tree*> list;
  for (const auto& t : trees_)
    if (t.kind == kind) list.push_back(&t);
  std::sort(list.begin(), list.end(), [](const Tree* a, const Tree* b) {
    // The drive's id decides between equal names, so the order, and with it the meaning of an
    // offset, stays the same from call to call.
    return std::make_pair(ToLowerAscii(a->name), a->ownId) < std::make_pair(ToLowerAscii(b->name), b->ownId);
  });
  size_t offset = 0;
  if (!cursor.empty()) {
    std::string decoded;
    if (!Base64Decode(cursor, decoded) || decoded.rfind("offset:", 0) != 0) return BadParam("invalid cursor");
    offset = size_t(std::stoul(decoded.substr(7)));
  }
  size_t page = size_t(rootPageSize_);
  // A client can ask for less than the configured page but not for more.
  if (count > 0) page = std::min(page, size_t(count));
  json arr = json::array();
  for (size_t i = offset; i < list.size() && i < offset + page; ++i) {
    const Tree& t = *list[i];
    json j = {{"rootFileId", t.rootId},
              {"createdTime", FormatIsoTime(t.created)},
              {"modifiedTime", FormatIsoTime(t.modified)},
              {"resourceLocation", t.resourceLocation}};
    if (kind == TreeKind::SharedFolder) {
      j["sharedFolderName"] = t.name;
      j["sharedFolderId"] = t.ownId;
      j["permissionType"] = t.permissionType;
      j["ownerName"] = t.ownerName;
    } else if (kind == TreeKind::ShareDrive) {
      j["shareDriveName"] = t.name;
      j["shareDriveId"] = t.ownId;
      j["permissionType"] = t.permissionType;
      j["myPermissionType"] = t.myPermissionType;
      j["myRole"] = t.myRole;
      j["useLink"] = t.useLink;
    } else {
      j["collaboDriveName"] = t.name;
      j["collaboDriveId"] = t.ownId;
      j["myRole"] = t.myRole;
      j["type"] = t.roomType;
      j["useLink"] = t.useLink;
    }
    arr.push_back(j);
  }
  json meta = json::object();
  // Five drives with a page of 2 give the cursors "offset:2" and "offset:4", and then a last page
  // without one.
  if (offset + page < list.size()) meta["nextCursor"] = Base64Encode("offset:" + std::to_string(offset + page), true);
  const char* key = kind == TreeKind::SharedFolder ? "sharedFolders" : kind == TreeKind::ShareDrive ? "shareDrives"
                                                                                                    : "collaboDrives";
  return Result::Ok({{key, arr}, {"responseMetaData", meta}});
}

Result DriveStore::AddonClients() {
  std::lock_guard<std::mutex> lock(mu_);
  json list = json::array();
  for (const auto& [key, c] : clients_)
    list.push_back({{"clientKey", c.clientKey}, {"clientIp", c.clientIp}, {"loggedInTime", c.loggedInTime}});
  return Result::Ok({{"clients", list}});
}

Result DriveStore::KickOut(const json& body, std::vector<ChangeNote>& notes) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string key = JsonString(body, "clientKey"), keep = JsonString(body, "excludedClientKey");
  if (key.empty() && keep.empty()) return BadParam("clientKey or excludedClientKey is required");
  // The keys are collected first because erasing from clients_ inside the loop over it would
  // invalidate the loop's iterator.
  std::vector<std::string> kicked;
  for (const auto& [k, c] : clients_)
    if ((!key.empty() && k == key) || (key.empty() && k != keep)) kicked.push_back(k);
  for (const auto& k : kicked) {
    clients_.erase(k);
    // One message per removed client, on the user's topic; the caller sends them after the lock is
    // released.
    notes.push_back(ChangeNote{user_.value("userIdNo", ""),
                               {{"action", "ADDON_NOTI_kickout"},
                                {"clientKey", k},
                                {"detail", {{"kickoutReason", "KICKOUT_BY_USER"}}}}});
  }
  return Result::Ok(json::object());
}

Result DriveStore::DomainAclCheck(const std::string& mac, const std::string& ip) {
  std::lock_guard<std::mutex> lock(mu_);
  if (mac.empty()) return BadParam("macAddress is required");
  // A listed address is refused only while the check is turned on; with it off the result is true
  // for any address.
  bool denied = aclEnabled_ && aclDeniedMacs_.count(mac);
  return Result::Ok({{"userIp", ip}, {"domainAclYn", aclEnabled_ ? "Y" : "N"}, {"checkResult", !denied}});
}

// Returns copies made under the lock, so the caller can use them while SetConfig changes the
// originals.
std::pair<std::string, std::string> DriveStore::StorageHashHeader() {
  std::lock_guard<std::mutex> lock(mu_);
  return {storageHashHeader_, storageHashPrefix_};
}

// Makes a new random code on each call and keeps no record of it, so no lock is needed.
Result DriveStore::LoginTransferCode() {
  return Result::Ok({{"returnMessage", "SUCCESS"}, {"returnCode", "00"}, {"data", RandomHex(16)}});
}

}  // namespace ts
