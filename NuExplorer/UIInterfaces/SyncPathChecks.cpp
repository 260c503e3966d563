// The checks of a sync pair's local and server folders.
#include <json/json.h>

#include <set>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "NuExplorer/DriveService/DriveNodes.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Sync/CloudProviderChecker.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/SyncErrorCode.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "NuExplorer/UIInterfaces/SyncSettingShared.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/PathText.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"

using namespace sync_settings;

namespace {

// Judges whether a local folder and a server folder can be synced, and answers with a message key,
// where "ok" means passed. The local side is tested against the file system and the path rules,
// the server side with a request to the active account's drive. Within each side the first failing
// test decides the key, so the order of tests is part of the result. CheckPaths joins both sides
// and can also look for pairs already stored. The keys are more than display text: the automatic
// release switches a pair off for some of them.
constexpr ULONGLONG kMinimumFreeBytes = 1073741824;

// The request got no answer: the network failed (8, 32) or the connection
// ended before any status (100001).
bool IsTransportFailure(std::uint32_t error) { return error == 8 || error == 32 || error == 100001; }

// The server failed: a 5xx status, or its code INTERNAL_SERVER_ERROR or
// SERVICE_UNAVAILABLE.
bool IsServerFailure(std::uint32_t error) {
  // A status such as 503 matches by range; the two named codes are looked up and cast because the
  // last error is unsigned.
  return (error >= 500 && error <= 599) || error == std::uint32_t(GetSyncErrorCode("INTERNAL_SERVER_ERROR")) ||
         error == std::uint32_t(GetSyncErrorCode("SERVICE_UNAVAILABLE"));
}

// Anything other than READ or NONE counts as writable, an empty permission text included.
bool IsWritable(const CResourceObject& record) {
  return record.permissionType != CString(u"READ") && record.permissionType != CString(u"NONE");
}

// The drive's node for the path, made when absent, filled from the record.
void RegisterNode(CDrive& drive, const CString& path, const CResourceObject& record) {
  // The map's lock also keeps the handler's checks on other threads from
  // filling the same node at once.
  OrbCommon::CLockGuard guard(drive.m_NodeMap.Lock());
  FindOrAddNode(drive, path)->SetServerFileInfo(&record);
}

}  // namespace

namespace sync_settings {

// Existence and space come before the rules about the place, so a drive root with too little space
// reports the capacity key, not the root key.
CString CheckLocalPath(const CString& path) {
  if (path.IsEmpty()) return u"alert_add_mapping_empty";
  // The long form serves the two Win32 calls; the rules further down use the path as received.
  const std::u16string longPath = OrbFileSystem::ToLongPath(WinPath(path.GetString()));
  // Clears an older error, so that the value read after a failure belongs to this call.
  SetLastError(0);
  if (GetFileAttributesW(longPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Only a missing file or path counts as not found, which is a lasting cause. Any other error,
    // such as access denied, gives the unknown key and keeps the pair.
    if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      SyncLogger().Error("std::filesystem::exists error: {}", error);
      return u"alert_unknown_error";
    }
    SyncLogger().Warn("The path({}) does not exist.", path);
    return u"alert_folder_not_found";
  }
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(longPath.c_str(), &available, &total, &free)) {
    SyncLogger().Error("std::filesystem::space error: {}", GetLastError());
    return u"alert_unknown_error";
  }
  // Exactly 1073741824 bytes (1 GiB) still passes and one byte less fails. The figure is what this
  // user may use, which a disk quota can make smaller than the free space.
  if (available.QuadPart < kMinimumFreeBytes) return u"alert_local_capacity_exceed";
  const WinPath received(path.GetString());
  if (CAccountManager* manager = CAccountManager::Existing()) {
    if (CAccount* account = manager->GetActiveAccount()) {
      const CString letter = account->m_AccountData.m_strDriveLetter;
      // Only the roots are compared, so with drive letter K: the folder K:\docs is refused at any
      // depth.
      if (!letter.IsEmpty() && WinPath(received.root_name()) == WinPath(WinPath(letter.GetString()).root_name()))
        return u"alert_select_fld_in_virtual_drive_2";
    }
  }
  if (OrbFileSystem::IsRootPath(received)) return u"alert_select_fld_root";
  if (CloudProviderChecker::IsInsideOtherCloudProvider(path)) return u"error_sync_folder_another";
  if (IsKnownFolder(received)) return u"alert_select_fld_root";
  return u"ok";
}

CString CheckServerPath(const CString& path) {
  if (path.IsEmpty()) return u"alert_add_mapping_empty";
  CAccountManager* accounts = CAccountManager::Existing();
  CAccount* account = accounts ? accounts->GetActiveAccount() : nullptr;
  // Without an active account there is no drive to ask, and "ok" keeps the pair from being
  // released.
  if (!account) return u"ok";
  if (!UserServiceInfo::GetInstance().MessageService() &&
      OrbCommon::IsSameOrSubPath(path, LocalizedRootNames.MessagePath))
    return u"alert_access_denied";
  // Must outlive the manager pointer below, which is taken from this drive.
  CDriveHold drive(account);
  auto* manager = drive ? dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager) : nullptr;
  // Nothing to ask: not a lasting cause, the pair stays.
  if (!manager) return u"alert_unknown_error";
  CResourceObjectList list;
  const int listed = manager->PROPFIND_WithOption(path, list, 0, KelmoDriveFileTypeFolder, nullptr, true);
  // Both error values are read straight after the request, before another call can replace them.
  const std::uint32_t error = GetServerLastError();
  const CString description = GetServerLastErrorMessage();
  // Success takes both a return of 1 and exactly one record; anything else is judged by the error
  // code.
  if (listed == 1 && list.GetCount() == 1) {
    const CResourceObject& record = *list[0];
    RegisterNode(*drive.get(), path, record);
    return IsWritable(record) ? u"ok" : u"alert_server_err_permit_needed";
  }
  // Being offline gets its own key. The same transport error with the network up falls through to
  // the unknown key, and neither releases the pair.
  if (IsTransportFailure(error) && !NetworkLibrary::IsNetworkAvailableCached())
    return u"SYSTRAY_PAGE_NETWORKS_DISCONNECT";
  // No answer or a failing server tells nothing of the folder: not the
  // generic key, which reads as a missing folder and releases the pair.
  if (IsTransportFailure(error) || IsServerFailure(error)) return u"alert_unknown_error";
  // These codes are settled before the general lookup: 4022 passes, while 4023 and 4036 give
  // lasting keys.
  if (error == 4022) return u"ok";
  if (error == 4023) return u"alert_server_err_access_denied";
  if (error == 4036) return u"alert_server_err_not_found";
  const std::string key = GetSyncErrorMessageKey(error, description.GetString());
  // The generic key becomes a lasting one here, so failures that say nothing about the folder must
  // be filtered out above.
  return key == "error_foldershare_instance" ? CString(u"alert_folder_not_found") : Utf16(key);
}

// Both sides are checked even if the first fails, so the caller can show two messages. Ask for
// duplicates only for a pair that is not stored yet.
SyncPathErrors CheckPaths(const CSyncSettingHandler::Shared& shared, const CString& local, const CString& server,
                          bool duplicates) {
  SyncPathErrors result;
  result.local = CheckLocalPath(local);
  result.server = CheckServerPath(server);
  if (!duplicates) return result;
  std::set<WinPath> locals, servers;
  if (FolderSyncManager* engine = shared.Engine()) {
    for (const SyncInfoRecord& pair : engine->GetSyncInformation(ActiveAccountId())) {
      locals.insert(pair.localBasePath);
      servers.insert(WinPath(DisplayServerPath(pair).GetString()));
    }
  }
  // A duplicate replaces only "ok", so an earlier failure keeps its own key. Only equal paths
  // match: with C:\a stored, C:\a\b is not a duplicate.
  if (result.local == CString(u"ok") && locals.count(WinPath(local.GetString()))) result.local = u"alert_access_denied";
  if (result.server == CString(u"ok") && servers.count(WinPath(server.GetString())))
    result.server = u"alert_access_denied";
  return result;
}

}  // namespace sync_settings

CString CSyncSettingHandler::ValidateLocalPath(const CString& localPath) { return CheckLocalPath(localPath); }
CString CSyncSettingHandler::ValidateServerPath(const CString& serverPath) { return CheckServerPath(serverPath); }

CString CSyncSettingHandler::ValidateSyncItemPath(const CStringA& paths) {
  Json::Value value;
  Json::Reader reader;
  SyncPathErrors result;
  // Input that cannot be read marks both sides as failed, so the caller gets the same JSON form as
  // for a real check.
  if (!reader.parse(paths.GetString(), paths.GetString() + paths.GetLength(), value) || !value.isObject() ||
      !value["localPath"].isString() || !value["serverPath"].isString()) {
    result.local = result.server = u"alert_unknown_error";
    return result.ToJson();
  }
  result = CheckPaths(*m_shared, Utf16(value["localPath"].asString()), Utf16(value["serverPath"].asString()), true);
  return result.ToJson();
}
