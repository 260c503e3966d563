/*
 * Appends time-stamped lines to a log file whose path is worked out once, at the first InstallLog
 * call. GetInstallLogger holds that path for the life of the process, so a setup running past
 * midnight stays in the first day's file. Write opens and closes the file for each line and keeps
 * no handle between calls. Making the folders and writing the file both happen under ActAsUser.
 */
#include "nsisplugin/InstallLog.h"

#include <ctime>
#include <mutex>

#include "OrbCommon/Impersonation.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Shell/Session.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Handle.h"

namespace nsisplugin {
namespace {

constexpr char16_t kLogSubFolder[] = u"Tavvo Kelmo Drive\\Logs\\install";

// A root setup acts as the logged-on user for the log's folder and file.
class ActAsUser {
 public:
  // The user is impersonated only from the system account, and m_acting keeps whether that worked,
  // so the destructor reverts only what this object began.
  ActAsUser() : m_acting(Platform::IsSystemAccount() && OrbCommon::ImpersonateCurrentUser()) {}
  ~ActAsUser() {
    if (m_acting) RevertToSelf();
  }
  ActAsUser(const ActAsUser&) = delete;
  ActAsUser& operator=(const ActAsUser&) = delete;

 private:
  const bool m_acting;
};

// Every missing folder of the path, relative ones too.
void MakeFolders(const std::u16string& folder) {
  // "C:\a\b" gives the prefixes "C:", which is skipped, then "C:\a" and "C:\a\b". The last pass
  // finds no further backslash and takes the whole path. A folder that exists already just makes
  // its call fail, which is ignored.
  for (std::size_t end = folder.find(u'\\', 1);; end = folder.find(u'\\', end + 1)) {
    const std::u16string prefix = folder.substr(0, end);
    if (!prefix.empty() && prefix.back() != u':') CreateDirectoryW(prefix.c_str(), nullptr);
    if (end == std::u16string::npos) return;
  }
}

std::u16string MakeInstallLogPath() {
  // With nobody logged on, relative to the setup's working folder.
  CString folder = OrbCommon::GetLoggedOnUserLocalAppDataPath(kLogSubFolder);
  if (folder.IsEmpty()) folder = kLogSubFolder;
  {
    ActAsUser user;
    MakeFolders(std::u16string(folder.GetString()));
  }
  return std::u16string(folder.GetString()) + u"\\Install_" + FormatNow(1) + u".log";
}

}  // namespace

std::u16string FormatNow(int kind) {
  const char* layout = kind == 0 ? "%Y-%m-%d %H:%M:%S" : kind == 1 ? "%Y-%m-%d" : kind == 2 ? "%H:%M:%S" : nullptr;
  if (!layout) return {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, layout, &local);
  return std::u16string(text, text + length);
}

void InstallLogger::Write(std::u16string_view text) const {
  std::u16string line = u"[" + FormatNow(0) + u"] [INSTALL]";
  line += text;
  line += u"\n\n";
  // Each line break as CR LF, as a text-mode write gives.
  std::string bytes;
  // In UTF-8 a line feed byte is never part of a longer character, so going byte by byte splits
  // none.
  for (char c : Platform::Utf16ToUtf8(line)) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  ActAsUser user;
  // A link in the file's place is not followed.
  HANDLE file = CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::shared_ptr<InstallLogger> GetInstallLogger() {
  static std::once_flag once;
  static std::shared_ptr<InstallLogger> logger;
  // Threads that log at the same time wait here until the one path and logger are ready.
  std::call_once(once, [] { logger = std::make_shared<InstallLogger>(MakeInstallLogPath()); });
  return logger;
}

void InstallLog(std::u16string_view text) { GetInstallLogger()->Write(text); }

}  // namespace nsisplugin
