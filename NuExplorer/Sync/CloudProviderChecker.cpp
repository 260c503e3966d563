/*
 * Tells whether a path already belongs to another cloud client by asking three sources in turn:
 * the item's own cloud-files placeholder state, the registry roots of older drive clients, and the
 * OneDrive folder in the registry. The first match is logged and ends the search. No state is
 * kept, so the registry is read afresh on each call.
 */
#include "NuExplorer/Sync/CloudProviderChecker.h"

#include "OrbCommon/PathText.h"
#include "OrbCommon/Registry.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Shell/CloudFiles.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"

const char16_t* const kOldDriveClientKeys[3] = {
    u"Software\\Tavvo Cloud\\Kelmo Drive Hybrid",
    u"Software\\Orbis Works\\Kelmo Drive",
    u"Software\\Orbis Works\\Kelmo Hybrid Drive",
};

namespace {

constexpr char16_t kOneDriveKey[] = u"Software\\Microsoft\\OneDrive";

OrbLogger SyncLog(const std::source_location& location = std::source_location::current()) {
  return OrbLogger(u"Sync", true, location);
}

}  // namespace

bool CloudProviderChecker::IsInsideOtherCloudProvider(CString localPath) {
  const std::u16string longPath = OrbFileSystem::ToLongPath(std::u16string_view(localPath.GetString(),
                                                                                 localPath.GetLength()));
  // Backup semantics are what lets CreateFileW open a folder, and the reparse flag opens the item
  // itself instead of what it points to.
  HANDLE file = CreateFileW(longPath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // This returns before the registry checks, so a missing folder below the OneDrive root still
  // answers false.
  if (file == INVALID_HANDLE_VALUE) return false;
  alignas(CF_PLACEHOLDER_BASIC_INFO) BYTE buffer[32] = {};
  DWORD returned = 0;
  const HRESULT result =
      CfGetPlaceholderInfo(file, CF_PLACEHOLDER_INFO_BASIC, buffer, sizeof buffer, &returned);
  CloseHandle(file);
  // The structure ends in an identity of variable length, which may not fit in 32 bytes.
  // ERROR_MORE_DATA therefore also means a placeholder, with the fixed fields filled in.
  if (result == S_OK || result == HRESULT_FROM_WIN32(ERROR_MORE_DATA)) {
    const auto* info = reinterpret_cast<const CF_PLACEHOLDER_BASIC_INFO*>(buffer);
    SyncLog().Write(OrbLog::LogLevel::Trace, "Local path: {} in inside sync root directory id: {}", localPath,
                    static_cast<long long>(info->SyncRootFileId.QuadPart));
    return true;
  }
  return IsInsideOldDriveRoot(localPath) || IsInsideExternalDrive(localPath);
}

bool CloudProviderChecker::IsInsideOldDriveRoot(CString localPath) {
  for (const char16_t* key : kOldDriveClientKeys) {
    const CString root = OrbCommon::RegQueryString(HKEY_CURRENT_USER, key, u"Hybrid Root", u"");
    // A missing value comes back as the empty default and must not be compared as a root.
    if (!root.IsEmpty() && OrbCommon::IsSameOrSubPath(localPath, root)) {
      SyncLog().Warn("Local path: {} is inside KELMO OldDrive root: {}", localPath, root);
      return true;
    }
  }
  return false;
}

bool CloudProviderChecker::IsInsideExternalDrive(CString localPath) {
  const CString root = OrbCommon::RegQueryString(HKEY_CURRENT_USER, kOneDriveKey, u"UserFolder", u"");
  if (!root.IsEmpty() && OrbCommon::IsSameOrSubPath(localPath, root)) {
    SyncLog().Warn("Local path: {} is inside OneDrive root: {}", localPath, root);
    return true;
  }
  return false;
}
