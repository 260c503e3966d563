// The drive's state: users, trees of items with their content files, trash,
// locks, quota, clock, pending uploads and signed-in clients. One lock guards
// it; file bodies live in the data folder and are streamed outside the lock.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ts {

using json = nlohmann::json;

// An error reply of the drive API: HTTP status, error code name, description.
struct ApiError {
  int status = 500;
  std::string code;
  std::string description;
};

struct Result {
  std::optional<ApiError> error;
  json body;
  static Result Ok(json b) { return Result{std::nullopt, std::move(b)}; }
  static Result Fail(int status, std::string code, std::string desc) {
    return Result{ApiError{status, std::move(code), std::move(desc)}, json()};
  }
};

enum class TreeKind { MyDrive = 0, SharedFolder = 1, ShareDrive = 2, CollaboDrive = 3 };

struct Tree {
  TreeKind kind = TreeKind::MyDrive;
  std::string ownId;   // shared-folder, share-drive or collabo-drive id
  std::string name;
  std::string rootId;  // file id of the tree's root folder
  int resourceLocation = 0;
  std::string permissionType = "WRITE";
  std::string myPermissionType;
  std::string myRole;
  std::string roomType;
  std::string ownerName;
  bool useLink = false;
  int64_t created = 0, modified = 0;
};

struct Item {
  std::string id;
  std::string parentId;  // empty for a tree root
  std::string name;
  bool folder = false;
  int64_t size = 0;
  std::string blob;  // content file of a file item
  int64_t created = 0, modified = 0;
  int64_t contentChanged = 0;  // folders: last change of a direct child
  size_t tree = 0;
  bool trashed = false;
  bool lockedBySelf = false;
  bool lockedByOther = false;
  bool shared = false;
  bool hasLink = false;
  bool hasThumbnail = false;
  std::vector<std::string> statuses;
  std::set<std::string> children;
};

struct UploadTicket {
  std::string parentId;
  std::string name;
  std::string fileId;
  int64_t declaredSize = -1;
  int64_t modified = 0;
};

struct LoginClient {
  std::string clientKey, clientIp, loggedInTime;
};

// What a download needs, taken under the lock.
struct BlobRef {
  std::shared_ptr<std::istream> stream;
  int64_t size = 0;
};

// One change made "as another client", for the push message.
struct ChangeNote {
  std::string topic;
  json payload;
};

class DriveStore {
 public:
  explicit DriveStore(std::string dataFolder);

  // --- control side ---
  Result Seed(const json& seed);
  json Dump();
  Result ReadFile(const std::string& idOrPath, BlobRef& ref);
  Result Change(const json& request, std::vector<ChangeNote>& notes);
  Result SetLock(const json& request, std::vector<ChangeNote>& notes);
  Result SetQuota(const json& request);
  Result SetClock(const json& request);
  Result SetConfig(const json& request);
  // Pictures served below /images/ without a session: {"name", "contentBase64"}.
  Result SetImage(const json& request);
  bool Image(const std::string& name, std::string& bytes);

  // --- drive API ---
  bool SessionAccepted(const std::string& cookieHeader);
  void NoteClient(const std::string& clientKey, const std::string& ip);
  Result UserMe(const std::set<std::string>& expand);
  Result Quota();
  Result ServerTime();
  Result ListChildren(int rl, const std::string& parentId, int count, const std::string& cursor,
                      const std::string& fileType, const std::string& orderBy, bool capabilities,
                      const std::string& host);
  Result ByPath(int rl, const std::string& filePath, const std::string& parentId,
                TreeKind driveKind, const std::string& driveId, bool capabilities, const std::string& host);
  Result Search(int rl, const std::string& keyword, const std::string& host);
  Result GetItem(int rl, const std::string& id, bool capabilities, const std::string& host);
  Result PathHierarchy(int rl, const std::string& id);
  Result ResourceLocations(const std::vector<std::string>& ids);
  Result ModifiedFolders(int rl, const std::string& id, int64_t baseTime, int count);
  Result CreateFolder(int rl, const std::string& parentId, const json& body, const std::string& host);
  Result Rename(int rl, const std::string& id, const json& body, bool suffixOnDuplicate, const std::string& host);
  Result Move(int rl, const std::string& id, const json& body, const std::string& host);
  Result Copy(const std::string& id, const json& body, const std::string& host);
  Result Delete(int rl, const std::string& id);
  Result PurgeTrash(TreeKind kind, int rl, const std::string& ownId, const std::string& id);
  Result UpdateModifiedTime(int rl, const std::string& id, const json& body, const std::string& host);
  Result Lock(int rl, const std::string& id, bool lock);
  Result CheckUpload(int rl, const std::string& parentId, const json& body, const std::string& host);
  // Upload: Begin validates the ticket; the body goes to a file of
  // NewUploadFile, written outside the lock; Commit makes that file the
  // item's content, or removes it when the upload fails.
  Result BeginUpload(const std::string& token, UploadTicket& ticket);
  Result CommitUpload(const std::string& token, const std::string& file, int64_t received);
  Result Download(const std::string& key, BlobRef& ref);
  // The thumbnail of a file marked hasThumbnail: a small PNG of its own
  // colour (any width asked for gives the same picture).
  Result Thumbnail(const std::string& key, std::string& png);
  Result RootList(TreeKind kind, const std::string& cursor, int count);
  Result AddonClients();
  Result KickOut(const json& body, std::vector<ChangeNote>& notes);
  Result DomainAclCheck(const std::string& mac, const std::string& ip);
  Result LoginTransferCode();
  // The HEAD reply's hash header: its name and the text before the digest.
  std::pair<std::string, std::string> StorageHashHeader();

  std::string NewUploadFile();

 private:
  // All private members expect mu_ to be held.
  void Reset();
  std::string NewId(int rl);
  int64_t Now() const;
  Item* Live(const std::string& id);
  Item* LiveInRl(int rl, const std::string& id, Result& err);
  // A live folder of the location that a request may add an item to.
  Item* WritableFolderInRl(int rl, const std::string& id, Result& err);
  // A live item of the location that another request may rename, move or
  // delete (verb): no drive root, writable, not locked by someone else.
  Item* ChangeableInRl(int rl, const std::string& id, const char* verb, Result& err);
  bool InSubtree(const std::string& ancestor, const std::string& id);
  // A live child of parent whose name equals name but for ASCII case, other
  // than the item except; found through childNames_.
  Item* ChildByName(const Item& parent, const std::string& name, const std::string& except = "");
  // The only ways an item joins or leaves its parent's live children or
  // changes its name: each keeps children and childNames_ together.
  void LinkChild(Item& parent, const Item& child);
  void UnlinkChild(Item& parent, const Item& child);
  void SetName(Item& item, const std::string& name);
  Result ByPathBelow(Item& base, const std::string& filePath, bool capabilities, const std::string& host);
  std::string FilePath(const Item& item);  // "/a/b" below the tree root
  std::string TreeRelativePath(const Item& item);
  json ItemJson(const Item& item, bool capabilities, const std::string& host);
  std::string DriveType(const Tree& t) const;
  Item& AddItem(size_t tree, const std::string& parentId, const std::string& name, bool folder,
                const std::string& explicitId);
  void Touch(const std::string& folderId);
  void EraseSubtree(const std::string& id);
  // Item sizes change only through SetSize, which keeps itemBytes_.
  void SetSize(Item& item, int64_t size);
  int64_t UsedBytes();
  std::string UniqueName(const Item& parent, const std::string& name, const std::string& except);
  Result CheckWritable(const Item& item);
  Result SeedChildren(size_t tree, const std::string& parentId, const json& children);
  std::string NewBlobPath();
  std::string WriteBlob(const std::string& bytes);
  std::string WritePatternBlob(int64_t size);
  Result FillContent(Item& item, const json& node);
  Item* ResolveControlPath(const std::string& path);
  ChangeNote Note(const Item& changed, const std::string& action, const json& detail);
  std::string CopyBlob(const std::string& blob);
  std::string CopySubtree(const Item& src, const std::string& parentId, const std::string& name, size_t tree);

  std::mutex mu_;
  std::string data_;
  std::vector<Tree> trees_;
  std::map<std::string, Item> items_;
  // Live children by parent id and lower-case name (ASCII): their ids, in
  // the order of Item::children.
  struct NameKeyHash {
    size_t operator()(const std::pair<std::string, std::string>& key) const;
  };
  std::unordered_map<std::pair<std::string, std::string>, std::set<std::string>, NameKeyHash> childNames_;
  std::map<std::string, std::string> images_;
  std::map<std::string, UploadTicket> uploads_;
  std::map<std::string, LoginClient> clients_;
  json user_;
  std::string sessionCookie_ = "KD_SES=test-session";
  int64_t quotaTotal_ = 10LL << 30;
  int64_t quotaExtraUsed_ = 0;
  int64_t itemBytes_ = 0;  // sizes of the files of tree 0 (trash included)
  int64_t clockOffset_ = 0;
  int64_t maxFileSize_ = 0;  // 0: no limit
  int rootPageSize_ = 100;
  std::set<std::string> aclDeniedMacs_;
  bool aclEnabled_ = false;
  bool registerClients_ = false;  // every client key that sends a request joins the client list
  std::string storageHashHeader_ = "x-storage-hash";
  std::string storageHashPrefix_ = "SHA1_";
  int64_t nextNumber_ = 1000;
  uint64_t blobCounter_ = 0;
  std::string otherClientKey_ = "0000000000FF";
};

}  // namespace ts
