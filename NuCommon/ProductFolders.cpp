/*
 * Finds the product's per-user folders and its installed version, and keeps the Logs folder from
 * growing without end. The two folder getters and the version getter share one cache behind a
 * mutex, so a value once found is not looked up again. LogBackup works without that cache: it
 * copies an existing log under a time-stamped name, clears out stale entries and returns the log's
 * path.
 */
#include "NuCommon/ProductFolders.h"

#include <ctime>
#include <mutex>
#include <optional>

#include "NuCommon/ProductNames.h"
#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbCommon/TimeText.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/FileTime.h"

namespace NuUtility {
namespace {

constexpr std::uint64_t kLogRetentionSeconds = 7 * 24 * 3600;

CString ProductFolder() { return OrbCommon::GetLocalAppDataPath(kProductName); }

std::uint64_t NowFileTime() { return Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(std::time(nullptr))); }

// Deletes the old regular files and symbolic links directly in the folder.
void DeleteOldLogs(const CString& logsFolder) {
  // A missing Logs folder, or a file in its place, ends the clean-up quietly.
  const DWORD attributes = GetFileAttributesW(logsFolder);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW(logsFolder + u"\\*", &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  // The cutoff is now minus 604800 seconds, converted to file-time ticks. An entry written exactly
  // at the cutoff is kept.
  const std::uint64_t oldest = NowFileTime() - kLogRetentionSeconds * Platform::kFileTimeTicksPerSecond;
  do {
    const CString name = entry.cFileName;
    if (name == u"." || name == u"..") continue;
    // A link to a folder carries both attributes, so both flags are needed: a real folder is
    // skipped, while a link to one is judged by age like a file.
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((folder && !link) || Platform::FileTimeToUInt64(entry.ftLastWriteTime) >= oldest) continue;
    const CString path = logsFolder + u"\\" + name;
    // A link to a folder is removed with RemoveDirectoryW, which takes the
    // link itself; DeleteFileW does the same for every other link.
    const BOOL deleted = folder ? RemoveDirectoryW(path) : DeleteFileW(path);
    // A failed deletion is logged and the loop goes on, so one file in use does not keep the
    // others.
    if (!deleted) OrbLogger(u"Debug").Warn("Failed to delete log file! ({})", path);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace

namespace {

// The folders and the version, each found once per process (again after
// Details::ResetProductFolderCaches).
struct Caches {
  // Held for a whole look-up, so simultaneous first calls do the work once. It is not recursive: a
  // getter must not call another getter while holding it.
  std::mutex lock;
  CString appData;
  std::optional<std::u16string> accounts;
  CString version;
};
Caches& TheCaches() {
  static Caches caches;
  return caches;
}

}  // namespace

CString GetAppDataDir() {
  Caches& caches = TheCaches();
  std::lock_guard<std::mutex> hold(caches.lock);
  // Empty text marks the folder as not found yet. Once cached, the folder is not created again,
  // even if it is deleted while the process runs.
  if (caches.appData.IsEmpty()) {
    caches.appData = ProductFolder();
    OrbCommon::CreateDirectories(caches.appData);
  }
  return caches.appData;
}

std::u16string GetAppDataAccountsDir() {
  Caches& caches = TheCaches();
  std::lock_guard<std::mutex> hold(caches.lock);
  if (!caches.accounts) {
    // Built from ProductFolder because GetAppDataDir would lock the same mutex again.
    const CString path = ProductFolder() + u"\\Accounts";
    if (!OrbCommon::CreateDirectories(path))
      OrbLogger(u"Debug").Error("Failed to create directory ({}): error {}", path, GetLastError());
    // Cached after a failure too, so the error is logged once and not on every call.
    caches.accounts = path.Str();
  }
  return *caches.accounts;
}

namespace Details {

// The stamp goes before the last dot: "drive.log" created on 5 January 2024 at 09:30:00 local time
// becomes "drive_2024-01-05_093000.log". A name without a dot gets the stamp at its end.
CString LogBackupName(CString logFileName, std::uint64_t creationFileTime) {
  const std::time_t seconds = static_cast<std::time_t>(
      (creationFileTime - Platform::kUnixEpochInFileTime) / Platform::kFileTimeTicksPerSecond);
  struct tm local {};
  localtime_r(&seconds, &local);
  const CString stamp = OrbCommon::FormatTime(u"%Year-%Month-%Day_%Hour%Minute%Second", &local);
  const int dot = logFileName.ReverseFind(u'.');
  const CString stem = dot < 0 ? logFileName : logFileName.Left(dot);
  const CString extension = dot < 0 ? CString() : logFileName.Mid(dot);
  return stem + u"_" + stamp + extension;
}

}  // namespace Details

CString LogBackup(CString logFileName) {
  const CString logsFolder = OrbCommon::CombinePath(ProductFolder(), u"Logs", u"\\");
  // CreateDirectoryW makes only the last level, so the product folder must already exist. An
  // existing Logs folder makes the call fail, which does no harm.
  CreateDirectoryW(logsFolder, nullptr);
  const CString path = logsFolder + u"\\" + logFileName;
  if (OrbCommon::IsPathExist(path)) {
    const CString copy = logsFolder + u"\\" + Details::LogBackupName(logFileName, ::GetFileTimeByKind(path, 0));
    // FALSE lets the copy replace an earlier one of the same name, which happens when the log has
    // kept its creation time since the last backup.
    CopyFileW(path, copy, FALSE);
  }
  // Comes after the copy because the log itself is not exempt: if its last write is too old, it is
  // deleted here as well.
  DeleteOldLogs(logsFolder);
  return path;
}

CString GetInstalledVersion() {
  Caches& caches = TheCaches();
  std::lock_guard<std::mutex> hold(caches.lock);
  if (caches.version.IsEmpty())
    caches.version = OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, kProductRegistryKey, u"version", u"");
  return caches.version;
}

namespace Details {
// Clears memory only; the folders on disk stay, and the next getter calls create them again if
// needed.
void ResetProductFolderCaches() {
  Caches& caches = TheCaches();
  std::lock_guard<std::mutex> hold(caches.lock);
  caches.appData = CString();
  caches.accounts.reset();
  caches.version = CString();
}
}  // namespace Details

}  // namespace NuUtility
