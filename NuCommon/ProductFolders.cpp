#include "NuCommon/ProductFolders.h"

#include <ctime>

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
  const DWORD attributes = GetFileAttributesW(logsFolder);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW(logsFolder + u"\\*", &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  const std::uint64_t oldest = NowFileTime() - kLogRetentionSeconds * Platform::kFileTimeTicksPerSecond;
  do {
    const CString name = entry.cFileName;
    if (name == u"." || name == u"..") continue;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((folder && !link) || Platform::FileTimeToUInt64(entry.ftLastWriteTime) >= oldest) continue;
    const CString path = logsFolder + u"\\" + name;
    // A link to a folder is removed with RemoveDirectoryW, which takes the
    // link itself; DeleteFileW does the same for every other link.
    const BOOL deleted = folder ? RemoveDirectoryW(path) : DeleteFileW(path);
    if (!deleted) OrbLogger(u"Debug").Warn("Failed to delete log file! ({})", path);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace

CString GetAppDataDir() {
  static CString folder;
  if (folder.IsEmpty()) {
    folder = ProductFolder();
    OrbCommon::CreateDirectories(folder);
  }
  return folder;
}

std::u16string GetAppDataAccountsDir() {
  static const std::u16string folder = [] {
    const CString path = ProductFolder() + u"\\Accounts";
    if (!OrbCommon::CreateDirectories(path))
      OrbLogger(u"Debug").Error("Failed to create directory ({}): error {}", path, GetLastError());
    return path.Str();
  }();
  return folder;
}

namespace Details {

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
  CreateDirectoryW(logsFolder, nullptr);
  const CString path = logsFolder + u"\\" + logFileName;
  if (OrbCommon::IsPathExist(path)) {
    const CString copy = logsFolder + u"\\" + Details::LogBackupName(logFileName, ::GetFileTimeByKind(path, 0));
    CopyFileW(path, copy, FALSE);
  }
  DeleteOldLogs(logsFolder);
  return path;
}

CString GetInstalledVersion() {
  static CString version;
  if (version.IsEmpty()) version = OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, kProductRegistryKey, u"version", u"");
  return version;
}

}  // namespace NuUtility
