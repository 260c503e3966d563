// The launcher's logging: every line goes to the log-collection service
// through the log SDK and to the daily file "Updater_<YYYYMMDD>.log" in the
// product's Logs folder; old "AutoUpdater_" files are cleared, and the
// installer's daily log is forwarded.
#pragma once

#include <ctime>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"

// The log SDK's settings: values of the machine key
//   HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Tavvo Cloud\Launcher
// "LogCollectorHost" and "LogProjectKey", each with its built-in default.
CStringA LauncherLogCollectorHost();
CStringA LauncherLogProjectKey();

// The launcher program's file version "a.b.c.d"; "0.0.0.0" without one.
CStringA LauncherFileVersion();
// Sets up the log SDK's application logger (once per process).
void InitLauncherLogCollector();

class UpdaterLog {
 public:
  // The daily file in the folder (Windows form) for the local day; the file
  // is opened for appending (as the user at the console when this process
  // runs as root, never through a link), and the folder's old logs cleared.
  UpdaterLog(const CString& logsFolder, const struct tm& day);
  ~UpdaterLog();
  UpdaterLog(const UpdaterLog&) = delete;
  UpdaterLog& operator=(const UpdaterLog&) = delete;

  // One line in the file: the local time in brackets, a blank and the text
  // in code page 949 (a character it lacks written as "?").
  void Write(const CString& text);
  // Text in the thread's code page.
  void Write(const CStringA& text);
  // The text to the log SDK at error level (flushed), then to the file.
  void WriteError(const CString& text);

  const CString& Path() const { return m_path; }
  // "[YYYY-MM-DD HH:MM:SS] " and the text.
  static CString FormatLine(const CString& text, const struct tm* localTime = nullptr);

 private:
  OrbCommon::CLockObject m_lock{CString()};
  CString m_path;
  int m_fd = -1;
};

// The process's file logger; the first call sets up the log SDK first.
UpdaterLog& GetUpdaterLog();

// "Updater_<YYYYMMDD>.log" of the day.
CString UpdaterLogFileName(const struct tm& day);
// Deletes the folder's files (not folders) whose names begin with
// "AutoUpdater_" and that were last written more than 7 days before `now`;
// a folder that cannot be walked gives one line in the log's file.
void ClearOldLogs(const CString& logsFolder, std::time_t now, UpdaterLog* log);
// Forwards the installer's log of the day ("install\Install_<YYYY-MM-DD>.log"
// in the Logs folder) to the log SDK at info level and to the file.
void UploadInstallLog();
void UploadInstallLog(const CString& logsFolder, const struct tm& day, UpdaterLog& log);

// The launcher's way to log a line at a level: the log SDK's method of the
// level, a flush, then the file.
enum class LauncherLevel { Debug, Info, Warning, Error, Fatal };
void LauncherLog(LauncherLevel level, const CStringA& text);

namespace LauncherDetails {
// Takes every line LauncherLog would write, in place of the log SDK and the
// file, for tests (null: none).
void SetLogObserver(void (*observer)(LauncherLevel level, const CStringA& text));
}  // namespace LauncherDetails
