// The made-up folders at the top of the company drive and the server roots
// below them: shared folders and share drives under the collaborative-drive
// folder, the message rooms' collaborative drives under the message folder.
#include <json/json.h>

#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/IsoTime.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/UrlText.h"
#include "Platform/Text/CodePage.h"

namespace {

// Makes a folder that exists only in this client: one record is allocated, filled and added to the
// list. The remaining fields keep what AllocateBlock gave them.
void AddVirtualEntry(CResourceObjectList& list, const char16_t* path, const char16_t* id, std::int64_t numericId,
                     std::int64_t childFolders) {
  CResourceObject* record = CResourceObjectList::AllocateBlock(1);
  record->path = path;
  record->SetResourceID(id);
  record->numericId = numericId;
  record->isFolder = 1;
  record->childFolderCount = childFolders;
  list.Add(record, 1);
}

// A text outside the two known ones, the empty text of a missing member included, gives 0; the
// comparison is case-sensitive.
std::int32_t PermissionLevel(const std::string& text) { return text == "READ" ? 1 : text == "WRITE" ? 2 : 0; }
std::int32_t Role(const std::string& text) { return text == "ADMIN" ? 1 : text == "MEMBER" ? 2 : 0; }
std::int32_t RoomType(const std::string& text) {
  return text == "MESSAGE" ? 1 : text == "GROUP" ? 2 : text == "EXT_GROUP" ? 3 : 0;
}

// Only a JSON true counts. A missing member, the text "true" or the number 1 gives false, as does
// an item that is no object.
bool UseLink(const Json::Value& item) {
  const Json::Value* value = item.isObject() ? item.find("useLink", "useLink" + 7) : nullptr;
  return value && value->isBool() && value->asBool();
}

CString Text(const Json::Value& item, const char* name) { return CString(GetJsonStringW(item, name).c_str()); }

// What sets one kind of root apart.
struct RootKind {
  // The reply member that holds the page's array, followed by the member of each item that holds
  // its display name.
  const char* array;
  const char* name;
  // The made-up folder the roots appear under; a root's path is this folder joined with its name.
  const char16_t* folder;
  // Gets the cursor already percent-encoded, and an empty one for the first page.
  std::function<CString(const CString& cursor)> pageUrl;
  // Fills the kind's record fields and makes its root record.
  std::function<std::shared_ptr<CRootInfo>(const Json::Value& item, CResourceObject& record)> describe;
};

}  // namespace

// The child count of 3 covers the full set that AddVirtualRootChildren can list; an account
// without some of the services gets fewer entries there.
void AddVirtualRootEntry(CResourceObjectList& list) {
  AddVirtualEntry(list, u"\\", u"VIRTUAL_ROOT_ID", 0x7FFFFFFFFFFFFFFF, 3);
}

void AddCollaborativeDriveEntry(CResourceObjectList& list) {
  AddVirtualEntry(list, LocalizedRootNames.CollaborativeDrivePath, u"VIRTUAL_COLLABORATIVE_DRIVES_ID",
                  0x7FFFFFFFFFFFF700, 1);
}

void AddMessageRoomEntry(CResourceObjectList& list) {
  AddVirtualEntry(list, LocalizedRootNames.MessagePath, u"VIRTUAL_MESSAGE_ROOM_FOLDERS_ID", 0x7FFFFFFFFFFFF800, 1);
}

// The collaborative-drive folder is listed for every account, the private drive and the message
// folder only when the account's services include them.
void AddVirtualRootChildren(CResourceObjectList& list) {
  const UserServiceInfo& services = UserServiceInfo::GetInstance();
  if (services.UsePrivateFolder())
    AddVirtualEntry(list, LocalizedRootNames.MyDrivePath, u"root", 0x7FFFFFFFFFFFF100, 1);
  AddCollaborativeDriveEntry(list);
  if (services.MessageService()) AddMessageRoomEntry(list);
}

namespace {

// Walks the pages of one kind of root and appends a record for each array element. Returns true
// once a page names no further cursor, and false at the first request, server or parse failure;
// the records of earlier pages then stay in the list, as do their entries in the drive's root map
// and the manager's id-to-path table.
bool AppendRoots(KelmoDriveServerManager& manager, CDrive* drive, const RootKind& kind, CResourceObjectList& list,
                 const CString& filter) {
  SetServerLastError(0);
  CString cursor;
  for (;;) {
    // The cursor is encoded here, once for all kinds, so a "+" or "=" in it survives the trip back
    // to the server. The client mode goes on last, after the kind's own parameters.
    const CString url = AddClientModeParameter(kind.pageUrl(OrbCommon::UrlEncode(cursor)), manager.GetClientMode());
    // Declared inside the loop so that each page has a fresh request, and the previous page's
    // result is gone before the next one opens.
    DriveRequest request;
    if (!manager.OpenRequest(request, url, nullptr, false)) return false;
    if (!request.Send()) return false;
    OrbNetwork::CHTTPSessionResult& result = request.Result();
    if (!KelmoDriveServerManager::CheckNewApiResultPassed(result, "KelmoDriveServerManager::AppendRoots", __FILE__,
                                                          __LINE__))
      return false;
    Json::Value reply;
    if (!KelmoDriveServerManager::CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()),
                                                       reply))
      return false;
    const Json::Value* roots = reply.isObject() ? reply.find(kind.array, kind.array + strlen(kind.array)) : nullptr;
    // The page's records are added as one block, so item i belongs to index first + i. With 1
    // record already present and 3 items, they take indexes 1 to 3; an item that is skipped or
    // filtered out leaves its record as allocated, and the later ones don't move up.
    const std::int32_t first = list.GetCount();
    // A missing member or one that is no array counts as a page without roots, not as a failure;
    // its cursor is still followed.
    const std::int64_t n = roots && roots->isArray() ? static_cast<std::int64_t>(roots->size()) : 0;
    if (n > 0) list.Add(CResourceObjectList::AllocateBlock(n), n);
    int skipped = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const Json::Value& item = (*roots)[static_cast<Json::ArrayIndex>(i)];
      const std::u16string name = GetJsonStringW(item, kind.name);
      // A name that is no single path component would put the root's path
      // somewhere else in the drive.
      if (!IsUsableItemName(name)) {
        ++skipped;
        continue;
      }
      CString path = OrbCommon::CombinePath(kind.folder, CString(name.c_str()), u"\\");
      // A filter is a whole client path, compared without regard to case. A root that fails it is
      // left out before it can reach the root map or the id-to-path table.
      if (!filter.IsEmpty() && !OrbCommon::IsEqualNoCase(path, filter)) continue;
      CResourceObject& record = *list[first + static_cast<std::int32_t>(i)];
      // The id must be set before describe runs: the shared folder kind copies record.id into
      // record.rootFileId, and the root record takes it as its root file id just after.
      record.SetResourceID(Text(item, "rootFileId"));
      record.path = path;
      record.createdTime = OrbCommon::ParseMonthNameDate(Text(item, "createdTime"));
      record.modifiedTime = OrbCommon::ParseMonthNameDate(Text(item, "modifiedTime"));
      record.isFolder = 1;
      record.childFolderCount = 0;
      std::shared_ptr<CRootInfo> root = kind.describe(item, record);
      root->m_strRootFileId = record.id;
      // A reply that gives no usable location falls back to the manager's default.
      root->m_nResourceLocation = GetJsonInt(item, "resourceLocation", manager.GetDefaultResourceLocation());
      RootInsertResult inserted{false, CString()};
      // The map can settle on another path than the one asked for. The record, the root and the
      // id-to-path entry must all agree on that final path, so the last two are written only after
      // the insertion. Without a drive nothing is inserted and the path built above stands.
      if (drive) inserted = drive->m_RootInfoMap.Insert(record.path, root);
      if (!inserted.finalPath.IsEmpty()) record.path = inserted.finalPath;
      root->m_strClientPath = record.path;
      // Registers the final path under the root's id, so this has to follow the possible change of
      // record.path.
      manager.SetIDToPath(record.path, 1, record.id);
      // A new root's push topic is subscribed by the account's push
      // channel, which this client does not have.
    }
    if (skipped && OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"%d roots with unusable names left out", skipped);
    const Json::Value* meta = reply.isObject() ? reply.find("responseMetaData", "responseMetaData" + 16) : nullptr;
    const Json::Value* next = meta && meta->isObject() ? meta->find("nextCursor", "nextCursor" + 10) : nullptr;
    // Only a non-empty text leads to a further page: an empty one would ask
    // for the first page again.
    if (!next || !next->isString() || next->asString().empty()) return true;
    // The next round asks for the page after this one, and its records go behind those already in
    // the list.
    cursor = CString(GetJsonStringW(*meta, "nextCursor").c_str());
  }
}

}  // namespace

bool KelmoDriveServerManager::AppendSharedFolderRoots(CResourceObjectList& list, const CString& filter) {
  // The page address lambda captures this; the kind lives on the stack and is used only during the
  // AppendRoots call below, so the pointer can't outlast the manager's own call.
  const RootKind kind{"sharedFolders", "sharedFolderName", LocalizedRootNames.CollaborativeDrivePath,
                      [this](const CString& cursor) { return m_pServerMode->GetSharedFolderListUrl(cursor); },
                      [](const Json::Value& item, CResourceObject& record) {
                        auto root = std::make_shared<SharedFolderRootInfo>();
                        root->m_strRootId = Text(item, "sharedFolderId");
                        // The permission is kept in two forms: as a level in the root, where
                        // "READ" is 1 and "WRITE" is 2, and as the server's text in the record.
                        root->m_nPermission = PermissionLevel(GetJsonString(item, "permissionType"));
                        record.driveType = u"SHARED_FOLDER";
                        record.isShared = 1;
                        record.isRoot = 1;
                        record.ownerName = Text(item, "ownerName");
                        // A shared folder's record is itself a root, so its root file id is its
                        // own id, which AppendRoots has set by now.
                        record.rootFileId = record.id;
                        record.sharedFolderId = root->m_strRootId;
                        record.permissionType = Text(item, "permissionType");
                        // Only "READ" marks the folder read-only; an absent or unknown permission
                        // gives 0 here and level 0 in the root.
                        record.isReadOnly = GetJsonString(item, "permissionType") == "READ" ? 1 : 0;
                        return std::shared_ptr<CRootInfo>(root);
                      }};
  return AppendRoots(*this, m_pDrive, kind, list, filter);
}

bool KelmoDriveServerManager::AppendShareDriveRoots(CResourceObjectList& list, const CString& filter) {
  const RootKind kind{"shareDrives", "shareDriveName", LocalizedRootNames.CollaborativeDrivePath,
                      [this](const CString& cursor) { return m_pServerMode->GetShareDriveListUrl(cursor); },
                      [](const Json::Value& item, CResourceObject& record) {
                        std::string permission = GetJsonString(item, "myPermissionType");
                        // The user's own permission wins, and the general one is used only when it
                        // is missing or empty. With no "myPermissionType" and "permissionType" of
                        // "READ", the root gets level 1 and the record is read-only.
                        if (permission.empty()) permission = GetJsonString(item, "permissionType");
                        auto root = std::make_shared<ShareDriveRootInfo>();
                        root->m_strRootId = Text(item, "shareDriveId");
                        root->m_nRole = Role(GetJsonString(item, "myRole"));
                        root->m_nPermission = PermissionLevel(permission);
                        root->m_bUseLink = UseLink(item) ? 1 : 0;
                        // Stores the permission that was chosen, which can differ from the item's
                        // "permissionType" member.
                        record.permissionType = CString(Platform::Utf8ToUtf16(permission).c_str());
                        record.isReadOnly = permission == "READ" ? 1 : 0;
                        // A drive without access is still listed, but marked blocked; its
                        // permission level is 0, the same as for an unknown text.
                        if (permission == "NONE") record.isBlocked = 1;
                        return std::shared_ptr<CRootInfo>(root);
                      }};
  return AppendRoots(*this, m_pDrive, kind, list, filter);
}

// Message rooms set no permission, sharing or read-only fields in the record, so those stay as
// allocated; the role, type and link flag go into the root alone.
bool KelmoDriveServerManager::AppendMessageRoomFolderRoots(CResourceObjectList& list, const CString& filter) {
  const RootKind kind{"collaboDrives", "collaboDriveName", LocalizedRootNames.MessagePath,
                      [this](const CString& cursor) { return m_pServerMode->GetCollaboDriveListUrl(cursor); },
                      [](const Json::Value& item, CResourceObject&) {
                        auto root = std::make_shared<MessageFolderRootInfo>();
                        root->m_strRootId = Text(item, "collaboDriveId");
                        root->m_nRole = Role(GetJsonString(item, "myRole"));
                        // The room type is kept in the permission slot.
                        root->m_nPermission = RoomType(GetJsonString(item, "type"));
                        root->m_bUseLink = UseLink(item) ? 1 : 0;
                        return std::shared_ptr<CRootInfo>(root);
                      }};
  return AppendRoots(*this, m_pDrive, kind, list, filter);
}

// Fills the list with all roots below one made-up folder: shared folders and share drives when
// collaborative is true, message rooms otherwise. Returns 1 when every step worked and 0 at the
// first failure, with the last server error left by that step. The text in how goes only into the
// log.
int KelmoDriveServerManager::ListVirtualFolderRoots(CResourceObjectList& list, bool collaborative,
                                                    const char16_t* how) {
  // Pairs a member function with the name the log uses for it, so a new kind of root needs just
  // one more table row.
  struct Step {
    bool (KelmoDriveServerManager::*append)(CResourceObjectList&, const CString&);
    const char16_t* name;
  };
  // The order of the rows is the order in the list: shared folders come first, and a failure there
  // means share drives are never asked for.
  static const Step kCollaborative[] = {{&KelmoDriveServerManager::AppendSharedFolderRoots, u"Shared Folder"},
                                        {&KelmoDriveServerManager::AppendShareDriveRoots, u"Share Drive"}};
  static const Step kMessages[] = {{&KelmoDriveServerManager::AppendMessageRoomFolderRoots, u"Message Room"}};
  list.Clear();
  // One record as allocated takes index 0, so the roots start at index 1. AppendRoots counts from
  // the list's current size and thus leaves it alone.
  list.Add(CResourceObjectList::AllocateBlock(1), 1);
  // The two tables have different lengths and so different types; turning both into spans gives
  // the conditional one common type.
  for (const Step& step : collaborative ? std::span<const Step>(kCollaborative) : std::span<const Step>(kMessages)) {
    // The empty filter lets every root through.
    if ((this->*step.append)(list, CString())) continue;
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"Append %s list %s was failed with error: %d", step.name, how,
                          GetServerLastError());
    // What the earlier steps and pages appended is still in the list, so a caller must go by the
    // return value and not by the count.
    return 0;
  }
  return 1;
}
