/*
 * Sends a launcher line two ways: to the log SDK at its level, and to a dated file in code page
 * 949 with a copy to the debugger output. LauncherLog first calls GetUpdaterLog, whose first call
 * sets up the SDK, opens the day's file and clears old logs; the line then goes to the SDK logger
 * and to UpdaterLog::Write. Opening, reading and deleting log files happens inside AsConsoleUser
 * scopes, which matter when the process is root. An observer, when set, takes the line before any
 * of this is touched.
 */
#include "launcher/LauncherLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/Impersonation.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbCommon/TimeText.h"
#include "Platform/Debug/Debug.h"
#include "Platform/Shell/FileVersionInfo.h"
#include "Platform/Shell/Session.h"
#include "Platform/Tessel/Tessel.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "launcher/LauncherEnvironment.h"

namespace {

constexpr char16_t kLauncherSettingsKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Launcher";
constexpr UINT kKoreanCodePage = 949;

std::string Std(const CStringA& text) { return std::string(text.GetString(), static_cast<std::size_t>(text.GetLength())); }

// Paths are built here in Windows form with backslashes; the POSIX open needs this conversion,
// while FindFirstFileW and DeleteFileW take the Windows form as it is.
std::string Native(const CString& path) {
  std::string native;
  Platform::ToNativePath(std::u16string_view(path.GetString(), static_cast<std::size_t>(path.GetLength())), native);
  return native;
}

// Acts as the user at the console for its scope when this process runs as
// root, so that nothing made in the user's folders becomes root's.
class AsConsoleUser {
 public:
  // The effective user is tested first, so a process that is not root never tries to impersonate.
  // When impersonation fails, the flag stays false and the scope goes on as the process itself.
  AsConsoleUser() : m_impersonated(::geteuid() == 0 && OrbCommon::ImpersonateCurrentUser()) {}
  ~AsConsoleUser() {
    if (m_impersonated) RevertToSelf();
  }
  // A copy would call RevertToSelf a second time and end the impersonation while the first object
  // is still in scope.
  AsConsoleUser(const AsConsoleUser&) = delete;
  AsConsoleUser& operator=(const AsConsoleUser&) = delete;

 private:
  bool m_impersonated;
};

std::string Korean(const CString& text) {
  if (text.IsEmpty()) return {};
  const int needed = WideCharToMultiByte(kKoreanCodePage, 0, text.GetString(), text.GetLength(), nullptr, 0, "?", nullptr);
  if (needed <= 0) return std::string(static_cast<std::size_t>(text.GetLength()), '?');
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(kKoreanCodePage, 0, text.GetString(), text.GetLength(), bytes.data(), needed, "?", nullptr);
  return bytes;
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  localtime_r(&now, &day);
  return day;
}

}  // namespace

CStringA LauncherLogCollectorHost() {
  return OrbCommon::WideToAnsi(
      OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, kLauncherSettingsKey, u"LogCollectorHost", u"logs.kelmo.example"));
}

CStringA LauncherLogProjectKey() {
  return OrbCommon::WideToAnsi(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, kLauncherSettingsKey, u"LogProjectKey",
                                                         u"3f9b7d2e0c85a1f46e2b9c07d4f8a153"));
}

CStringA LauncherFileVersion() {
  const CString program = OrbCommon::GetModuleFilePath();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(program, &handle);
  CStringA version = "0.0.0.0";
  if (size == 0) return version;
  std::string block(size, '\0');
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (GetFileVersionInfoW(program, handle, size, block.data()) &&
      VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) && fixed)
    version.Format("%u.%u.%u.%u", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                   fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
  return version;
}

void InitLauncherLogCollector() {
  static std::once_flag once;
  // The flag makes repeated calls harmless, also from several threads at once: later callers wait
  // until the first has built the logger and then return.
  std::call_once(once, [] {
    const CStringA host = OrbCommon::GetHostName();
    tessel::AppLogger::Builder(Std(LauncherLogCollectorHost()), Std(LauncherLogProjectKey()), Std(LauncherFileVersion()))
        .setLogRootPath(Std(OrbCommon::WideToAnsi(OrbCommon::GetLocalAppDataPath(u"Tavvo Kelmo Drive"))))
        .setUserId(Std(OrbCommon::WideToAnsi(OrbCommon::GetPCUniqueID(false))))
        .addAttribute("SubProject", "KelmoDrive_Updater")
        .addAttribute("HostName", Std(host))
        .enableConsoleLogs()
        .enableDebugMode()
        .build();
    tessel::AppLogger::get().setLogLevel(TESSEL_LOG_ALL);
  });
}

CString UpdaterLogFileName(const struct tm& day) { return OrbCommon::FormatTime(u"Updater_%Year%Month%Day.log", &day); }

CString UpdaterLog::FormatLine(const CString& text, const struct tm* localTime) {
  return u"[" + OrbCommon::FormatTime(u"%Year-%Month-%Day %Hour:%Minute:%Second", localTime) + u"] " + text;
}

// The path is worked out even when no file can be opened, so Path() may name a file that does not
// exist. The descriptor then stays -1, and Write only reaches the debugger output.
UpdaterLog::UpdaterLog(const CString& logsFolder, const struct tm& day) {
  m_path = logsFolder + u"\\" + UpdaterLogFileName(day);
  {
    AsConsoleUser user;
    // A link in the file's place is refused, never followed. Without a
    // folder (no user at the console) there is no file.
    if (!logsFolder.IsEmpty())
      m_fd = ::open(Native(m_path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  // Runs after the file is open, because a failed walk writes its line through this object. The
  // impersonation scope above has ended by now; ClearOldLogs opens its own.
  ClearOldLogs(logsFolder, std::time(nullptr), this);
}

UpdaterLog::~UpdaterLog() {
  if (m_fd >= 0) ::close(m_fd);
}

// Formats and converts before taking the lock, which then covers the file write and the debugger
// output, so that lines of different threads do not mix.
void UpdaterLog::Write(const CString& text) {
  const CString line = FormatLine(text);
  const std::string bytes = Korean(line) + "\n";
  OrbCommon::CLockGuard guard(&m_lock);
  // A write may take only part of the bytes, so the loop goes on from what is done: if 60 of 100
  // bytes went out, the next call offers the last 40. An interrupted call is repeated; any other
  // failure drops the rest of the line without a report.
  for (std::size_t done = 0; m_fd >= 0 && done < bytes.size();) {
    const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  OutputDebugStringW(line);
}

void UpdaterLog::Write(const CStringA& text) {
  Write(CString(Platform::AnsiToUtf16(std::string_view(text.GetString(), static_cast<std::size_t>(text.GetLength()))).c_str()));
}

// Fetches the SDK logger directly, so the SDK must have been set up before; an UpdaterLog obtained
// from GetUpdaterLog guarantees that, one constructed by hand does not.
void UpdaterLog::WriteError(const CString& text) {
  tessel::AppLogger::get().e(Std(OrbCommon::WideToAnsi(text)), {});
  tessel::AppLogger::flush(0);
  Write(text);
}

UpdaterLog& GetUpdaterLog() {
  InitLauncherLogCollector();
  // At exit the file closes, then the log SDK finishes.
  struct ProcessLog {
    UpdaterLog log{GetLogsFolder(), LocalNow()};
  };
  struct Finisher {
    ~Finisher() { tessel::AppLogger::finish(); }
  };
  // Function statics are destroyed in reverse order of construction, so the finisher has to be
  // declared before the log to run after it.
  static Finisher finisher;
  static ProcessLog process;
  return process.log;
}

// Works on whole names of the folder itself, without descending into subfolders. The daily files
// of this log begin with "Updater_", not "AutoUpdater_", so they are not touched.
void ClearOldLogs(const CString& logsFolder, std::time_t now, UpdaterLog* log) {
  if (logsFolder.IsEmpty()) return;
  AsConsoleUser user;
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(logsFolder + u"\\*", &data);
  if (find == INVALID_HANDLE_VALUE) {
    CString line;
    line.Format(u"Clear old logs fail: error %u", GetLastError());
    // Going through LauncherLog here would call GetUpdaterLog again while its static log is still
    // being constructed, since the constructor calls this function.
    if (log) log->Write(line);  // the file only
    return;
  }
  do {
    const CString name(data.cFileName);
    // In a do-while loop, continue jumps to the condition, so a skipped entry still advances to
    // the next one.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (name.GetLength() < 12 || name.Left(12) != u"AutoUpdater_") continue;
    const CString path = logsFolder + u"\\" + name;
    const std::uint64_t written = ::GetFileTimeByKind(path, 2);
    // A time of 0 is treated as unknown; without this test the file would look centuries old and
    // be deleted.
    if (written == 0) continue;
    // File times count 100-nanosecond steps from 1601; dividing gives seconds, and the subtraction
    // moves the origin to 1970 to match `now`. The limit is 7 × 86400 = 604800 seconds, and a file
    // exactly that old is kept.
    const std::int64_t seconds = static_cast<std::int64_t>(written / 10000000ULL) - 11644473600LL;
    if (static_cast<std::int64_t>(now) - seconds > 604800) DeleteFileW(path);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

void UploadInstallLog(const CString& logsFolder, const struct tm& day, UpdaterLog& log) {
  const CString path = logsFolder + u"\\install\\Install_" + OrbCommon::FormatTime(u"%Year-%Month-%Day", &day) + u".log";
  // Read only: the installer may still be writing it.
  std::string bytes;
  bool opened = false;
  {
    AsConsoleUser user;
    const int fd = logsFolder.IsEmpty() ? -1 : ::open(Native(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      opened = true;
      char buffer[65536];
      // Reads until end of file. An error other than an interruption ends the loop as well, and
      // what was read up to then is still forwarded.
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
  }
  // An empty file counts as opened and is forwarded as empty text; only a failed open, or no
  // folder, takes this branch.
  if (!opened) {
    CString line;
    line.Format(u"file can't open:%s\n", path.GetString());
    log.WriteError(line);
    return;
  }
  const CString content = OrbCommon::Utf8ToWide(CStringA(bytes.data(), static_cast<int>(bytes.size())));
  tessel::AppLogger::get().i(Std(OrbCommon::WideToAnsi(content)), {});
  tessel::AppLogger::flush(0);
  // The whole content goes out as one entry, so only its first line carries the time in brackets.
  log.Write(content);
}

void UploadInstallLog() { UploadInstallLog(GetLogsFolder(), LocalNow(), GetUpdaterLog()); }

namespace {
// Atomic because a test may set it while other threads are logging.
std::atomic<void (*)(LauncherLevel, const CStringA&)> g_logObserver{nullptr};
}

void LauncherDetails::SetLogObserver(void (*observer)(LauncherLevel level, const CStringA& text)) {
  g_logObserver = observer;
}

void LauncherLog(LauncherLevel level, const CStringA& text) {
  // Loaded once into a local, so that an observer cleared between the test and the call cannot
  // turn into a null call.
  if (auto observer = g_logObserver.load()) {
    observer(level, text);
    return;
  }
  // The file logger's first use sets the log SDK up: before its logger is
  // taken, or the process's first line would miss it.
  UpdaterLog& file = GetUpdaterLog();
  tessel::Logger& logger = tessel::AppLogger::get();
  const std::string line = Std(text);
  switch (level) {
    case LauncherLevel::Debug: logger.d(line, {}); break;
    case LauncherLevel::Info: logger.i(line, {}); break;
    case LauncherLevel::Warning: logger.w(line, {}); break;
    case LauncherLevel::Error: logger.e(line, {}); break;
    case LauncherLevel::Fatal: logger.f(line, {}); break;
  }
  tessel::AppLogger::flush(0);
  file.Write(text);
}
