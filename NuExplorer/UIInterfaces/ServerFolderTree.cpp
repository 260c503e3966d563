// The server's folder tree as the sync-settings pages browse it: the root,
// a folder's writable sub-folders, a new folder, a rename, a folder's page.
#include <fmt/format.h>
#include <json/json.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/DriveService/DriveNodes.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManagerIdRegistry.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/UIInterfaces/SyncSettingShared.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/PathText.h"
#include "OrbNetwork/NetworkLibrary.h"

using namespace sync_settings;

namespace {

// Names tried for a new folder before giving up.
constexpr int kMaxNewFolderNames = 1000;
// The two limits are not checked in advance; they choose the message once the server has refused a
// new folder with error 4046.
constexpr int kMaxNameLength = 255;
constexpr int kMaxPathLength = 400;

CAccount* ActiveAccount() {
  CAccountManager* manager = CAccountManager::Existing();
  return manager ? manager->GetActiveAccount() : nullptr;
}

// Gives null without a drive or when its server manager is of another kind. Callers keep their
// CDriveHold in scope for as long as they use the pointer.
KelmoDriveServerManager* CompanyManager(const CDriveHold& drive) {
  return drive ? dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager) : nullptr;
}

// Only these two types are excluded, so an empty or unknown permission counts as writable.
bool IsWritable(const CResourceObject& record) {
  return record.permissionType != CString(u"READ") && record.permissionType != CString(u"NONE");
}

// A listed name that can stand as one path element.
bool IsPlainName(const CString& name) {
  // The name is joined to the parent's path, where ".." or "a\b" would stand for a different
  // folder. The explicit length 3 keeps the NUL in the searched set; without it the literal would
  // end before it.
  const std::u16string text = name.GetString();
  if (text.empty() || text == u"." || text == u"..") return false;
  return text.find_first_of(std::u16string(u"\\/\0", 3)) == std::u16string::npos;
}

// Sets the starting values: hasChildNode is true without asking the server, and childNodes stays
// null until a caller puts an array there. isRoot is true as well, so a caller adding a sub-folder
// has to clear it.
Json::Value MakeFolderNode(const CString& path, const CString& name) {
  Json::Value node(Json::objectValue);
  node["hasChildNode"] = true;
  node["path"] = Utf8(path);
  node["folderNm"] = Utf8(name);
  node["isUnfolded"] = false;
  node["isSelected"] = false;
  node["isRoot"] = true;
  node["childNodes"] = Json::Value::null;
  return node;
}

// The children of the folder after its own record, each given its node in
// the drive (made when absent); the writable ones with a usable name are
// passed on. False when the listing failed (the server's error is the
// thread's).
template <class Take>
bool ListChildFolders(KelmoDriveServerManager& manager, CDrive& drive, const CString& path, Take take) {
  CResourceObjectList list;
  const int listed = manager.PROPFIND_WithOption(path, list, 1, KelmoDriveFileTypeFolder, nullptr, true);
  // A child points into list, which must therefore outlive children and stay unchanged while they
  // are used.
  struct Child {
    const CResourceObject* record;
    CString name;
  };
  std::vector<Child> children;
  // An empty listing would make the count -1, which as a size would be huge; max turns it into 0.
  children.reserve(static_cast<std::size_t>(std::max(list.GetCount() - 1, 0)));
  // Record 0 is the folder itself, so a listing of 4 records has 3 children.
  for (std::int32_t i = 1; i < list.GetCount(); ++i) {
    const CResourceObject& record = *list[i];
    CString name = record.GetFileName();
    if (!IsPlainName(name)) {
      SyncLogger().Warn("Folder record skipped, name: {}", name);
      continue;
    }
    children.push_back({&record, std::move(name)});
  }
  {
    // The map's lock, taken once for the page, also keeps the handler's
    // listings on other pipe threads from filling the same node at once.
    OrbCommon::CLockGuard guard(drive.m_NodeMap.Lock());
    // Folders that are not writable get their node as well; permission matters only for what is
    // passed to take.
    for (const Child& child : children)
      FindOrAddNode(drive, OrbCommon::CombinePath(path, child.name, CString(u"\\")))->SetServerFileInfo(child.record);
  }
  // take runs after the map's lock has been released, so callers may do their own work in it.
  for (const Child& child : children)
    if (IsWritable(*child.record)) take(*child.record, child.name);
  // On false the caller should read GetServerLastError at once, before another server call on this
  // thread can change it.
  return listed == 1;
}

// The manager of one folder operation, with an id of its own.
std::unique_ptr<KelmoDriveServerManager> OperationManager(KelmoDriveServerManager& existing, CDrive* drive) {
  // The id is written as at least twelve upper-case hex digits: 255 becomes "0000000000FF". The
  // caller owns the new manager, and the drive is set by hand right after construction.
  const std::uint64_t id = ServerManagerIdRegistry::GetInstance().IssueId().second;
  auto manager = std::make_unique<KelmoDriveServerManager>(existing, fmt::format("{:012X}", id), ServiceTypeSync);
  manager->m_pDrive = drive;
  return manager;
}

CString Backslashes(CString path) {
  path.Replace(u"/", u"\\");
  return path;
}

}  // namespace

// Answers the tree as JSON, or an alert key in its place when there is no account or drive or the
// listing fails. Only the personal drive is filled with its sub-folders here; the other top
// folders are given without children.
CString CSyncSettingHandler::GetRootFolders() {
  CAccount* account = ActiveAccount();
  if (!account) {
    SyncLogger().Error("account is nullptr.");
    return u"alert_select_fld_commonerror";
  }
  Json::Value root = MakeFolderNode(account->m_AccountData.m_strDriveLetter, u"Tavvo Kelmo Drive");
  root["childNodes"] = Json::Value(Json::arrayValue);
  root["isUnfolded"] = true;
  const CString myDrivePath = LocalizedRootNames.MyDrivePath;
  Json::Value my = MakeFolderNode(myDrivePath, UIProgram::LocalString("COMMON_TITLE_MYDRIVE"));
  my["childNodes"] = Json::Value(Json::arrayValue);
  my["isUnfolded"] = true;
  CDriveHold drive(account);
  if (!drive) {
    SyncLogger().Error("drive is nullptr.");
    return u"alert_select_fld_commonerror";
  }
  // A server manager of another kind skips the listing, and the personal drive is then shown with
  // no children.
  bool withMyDrive = true;
  if (KelmoDriveServerManager* manager = CompanyManager(drive)) {
    Json::Value& children = my["childNodes"];
    const bool listed = ListChildFolders(*manager, *drive.get(), myDrivePath,
                                         [&](const CResourceObject& record, const CString& name) {
                                           Json::Value node = MakeFolderNode(record.path, name);
                                           node["isRoot"] = false;
                                           children.append(node);
                                         });
    if (!listed) {
      const std::uint32_t error = GetServerLastError();
      SyncLogger().Error("PROPFIND_OnlyDir Error: {}", error);
      // Error 4023, which CreateFolder answers with the access-denied alert, merely drops the
      // personal drive from the tree; the remaining top folders are still offered. Other errors
      // end the whole request.
      if (error != 4023) return u"alert_select_fld_commonerror";
      withMyDrive = false;
    }
  }
  // append stores a copy, so the personal drive is added only after its children are complete.
  if (withMyDrive) root["childNodes"].append(my);
  root["childNodes"].append(MakeFolderNode(LocalizedRootNames.CollaborativeDrivePath,
                                           UIProgram::LocalString("COMMON_TITLE_SHDRIVE_CATEGORY")));
  if (UserServiceInfo::GetInstance().MessageService())
    root["childNodes"].append(
        MakeFolderNode(LocalizedRootNames.MessagePath, UIProgram::LocalString("COMMON_TITLE_MESSAGEROOM")));
  return Utf16(Json::FastWriter().write(root));
}

// Empty text means that there is no drive or no suitable manager, whereas a folder without
// writable sub-folders gives "[]" and a LF.
CString CSyncSettingHandler::GetChildFolderNames(const CString& serverPath) {
  CAccount* account = ActiveAccount();
  CDriveHold drive(account);
  if (!drive) return CString();
  const CString path = Backslashes(serverPath);
  KelmoDriveServerManager* manager = CompanyManager(drive);
  if (!manager) return CString();
  // The names' array as jsoncpp's compact writer writes it, without
  // building the array's value.
  std::string names = "[";
  ListChildFolders(*manager, *drive.get(), path, [&](const CResourceObject&, const CString& name) {
    // The text starts as "[", of length 1, so the first name gets no comma and each later one
    // does: A and B give ["A","B"].
    if (names.size() > 1) names += ',';
    names += Json::valueToQuotedString(Utf8(name).c_str());
  });
  names += "]\n";
  return Utf16(names);
}

// The answer is an object with two members, of which one is set and the other null: "name" holds
// the name finally used, "errorMsg" an alert key.
CString CSyncSettingHandler::CreateFolder(const CString& serverPath) {
  const CString parent = Backslashes(serverPath);
  CString name = UIProgram::LocalString("select_fld_new");
  CString path = parent + u"\\" + name;
  Json::Value result(Json::objectValue);
  result["errorMsg"] = Json::Value::null;
  result["name"] = Json::Value::null;
  CDriveHold drive(ActiveAccount());
  if (KelmoDriveServerManager* existing = CompanyManager(drive)) {
    std::unique_ptr<KelmoDriveServerManager> manager = OperationManager(*existing, drive.get());
    const char* failure = nullptr;
    // Each round tries one name. n is 0 for the plain name and then counts the numbered ones, so
    // the last try is "(999)", the 1000th name in all.
    for (int n = 0; !manager->MKCOL(path, nullptr); ) {
      const std::uint32_t error = GetServerLastError();
      // Errors 8 and 32 are blamed on the network only if it is known to be down; otherwise they
      // end in the general message below.
      if ((error == 8 || error == 32) && !NetworkLibrary::IsNetworkAvailableCached()) {
        failure = "SYSTRAY_PAGE_NETWORKS_DISCONNECT";
      } else if (error == 4046) {
        // 4046 is taken as a name already in use unless a length explains it: a name of 255 or a
        // path of 400 characters still passes, one more does not. Since numbering lengthens the
        // name, this is tested in every round.
        if (OrbCommon::GetLastPathComponent(path).GetLength() > kMaxNameLength)
          failure = "alert_fld_name_characters";
        else if (path.GetLength() > kMaxPathLength)
          failure = "alert_fld_file_path";
        else if (++n >= kMaxNewFolderNames)
          failure = "alert_create_fld_directsub";
      } else if (error == 4033 || error == 4034) {
        failure = "alert_create_fld_permission";
      } else if (error == 4023) {
        failure = "alert_server_err_access_denied";
      } else {
        failure = "alert_create_fld_directsub";
      }
      if (failure) break;
      // This point is reached only after the count was raised, so n is at least 1; every other
      // branch has set a failure and left the loop.
      name.Format(u"%s (%d)", UIProgram::LocalString("select_fld_new").GetString(), n);
      path = parent + u"\\" + name;
    }
    if (failure)
      result["errorMsg"] = failure;
    else
      result["name"] = Utf8(name);
  }
  // Covers the case without a suitable manager, where no attempt was made and both members are
  // still null.
  if (result["name"].isNull() && result["errorMsg"].isNull()) result["errorMsg"] = "alert_create_fld_directsub";
  return Utf16(Json::FastWriter().write(result));
}

// Empty text means success; otherwise the answer is an alert key.
CString CSyncSettingHandler::RenameFolder(const CStringA& paths) {
  Json::Value value;
  Json::Reader reader;
  // isObject has to be tested before the members are read, because jsoncpp rejects access by name
  // on other kinds of value.
  if (!reader.parse(paths.GetString(), paths.GetString() + paths.GetLength(), value) || !value.isObject() ||
      !value["existingPath"].isString() || !value["newPath"].isString())
    return u"alert_select_fld_commonerror";
  const CString existingPath = Backslashes(Utf16(value["existingPath"].asString()));
  const CString newPath = Backslashes(Utf16(value["newPath"].asString()));
  // The parent comes from the existing path and only the last part of the new path is used, so a
  // rename never moves the folder: "T:\a\old" with "T:\b\new" becomes "new" in "T:\a".
  const CString parent = OrbCommon::GetParentPath(existingPath, CString(u"\\"));
  const CString oldName = OrbCommon::GetLastPathComponent(existingPath);
  const CString newName = OrbCommon::GetLastPathComponent(newPath);
  CDriveHold drive(ActiveAccount());
  KelmoDriveServerManager* existing = CompanyManager(drive);
  // The new name is checked before an operation manager is made or the server is asked.
  if (!existing || !IsPlainName(newName)) return u"alert_select_fld_commonerror";
  std::unique_ptr<KelmoDriveServerManager> manager = OperationManager(*existing, drive.get());
  if (manager->OnlyRename(parent, oldName, newName)) return CString();
  // Failures other than a taken name get an answer of their own.
  return GetServerLastError() == 4043 ? u"alert_select_fld_name_duplicated" : u"alert_select_fld_commonerror";
}

// Opens the folder's page by id, since the page is not addressed by path. A path without an id,
// like a missing drive or manager, ends the call without any message.
void CSyncSettingHandler::LocateCloudFolder(const CString& serverPath) {
  CDriveHold drive(ActiveAccount());
  KelmoDriveServerManager* manager = CompanyManager(drive);
  if (!manager) return;
  CString id;
  if (!manager->PathToID(id, serverPath) || id.IsEmpty()) return;
  manager->OpenFilePage(id);
}
