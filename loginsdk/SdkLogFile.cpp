/*
 * Turns a log message into one stamped line and appends it to a file on disk. WriteSdkLogFile
 * drives the rest: it finds the folder, prepares the file, then formats the entry from a fresh
 * clock reading and writes it. No handle or other state is kept between calls, so each entry opens
 * and closes the file itself. A failure before the write ends the call without a report to the
 * caller.
 */
#include "loginsdk/SdkLogFile.h"

#include <chrono>
#include <ctime>

#include "Platform/Shell/ShellFolders.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/PrivateFile.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK {
namespace {

SYSTEMTIME LocalNow() {
  // One clock reading feeds both parts, since a second reading could already fall in the next
  // second and pair its milliseconds with the wrong time.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  SYSTEMTIME t{};
  // tm_year counts from 1900 and tm_mon from 0, while SYSTEMTIME holds the real numbers: 124 and 0
  // become 2024 and 1.
  t.wYear = static_cast<WORD>(local.tm_year + 1900);
  t.wMonth = static_cast<WORD>(local.tm_mon + 1);
  t.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  t.wDay = static_cast<WORD>(local.tm_mday);
  t.wHour = static_cast<WORD>(local.tm_hour);
  t.wMinute = static_cast<WORD>(local.tm_min);
  t.wSecond = static_cast<WORD>(local.tm_sec);
  t.wMilliseconds = static_cast<WORD>(ms);
  return t;
}

const char16_t* LevelTag(int32_t level) {
  switch (level) {
    case 0: return u"[Fatal]";
    case 3: return u"[Error]";
    case 4: return u"[Warn]";
    default: return u"[Info]";
  }
}

}  // namespace

std::u16string FormatLocalTime(int form, const SYSTEMTIME& t) {
  switch (form) {
    case 0:
      return FormatW(u"%04d/%02d/%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                     t.wMilliseconds);
    case 1: return FormatW(u"%04d/%02d/%02d", t.wYear, t.wMonth, t.wDay);
    case 2: return FormatW(u"%02d:%02d:%02d.%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    default: return {};
  }
}

std::u16string FormatLocalTime(int form) { return FormatLocalTime(form, LocalNow()); }

std::u16string BuildSdkLogEntry(int32_t level, const std::u16string& message, const SYSTEMTIME& time) {
  // For 09:07:02.045, level 3 and "disk full" this yields "09:07:02.045[Error]:disk full" and a
  // line feed.
  return FormatLocalTime(2, time) + LevelTag(level) + u":" + message + u"\n";
}

std::u16string GetSdkLogFolder() {
  char16_t path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
  return std::u16string(path) + u"\\TEMP\\";
}

void WriteSdkLogFile(int32_t level, const std::u16string& message) {
  const std::u16string folder = GetSdkLogFolder();
  // An empty folder must stop here, or the bare file name would be taken relative to the current
  // directory.
  if (folder.empty()) return;
  const std::u16string file = folder + u"NativeLoginSDKLog.txt";
  // The log is the user's alone: the folder (made here when missing) 0700,
  // the file 0600.
  if (Platform::PreparePrivateFile(file) != ERROR_SUCCESS) return;
  // Append-only access: entries of concurrent writers never overwrite each other.
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  // Converted before the length is taken, since WriteFile counts bytes and a non-ASCII character
  // takes several in UTF-8.
  const std::string entry = Utf16ToUtf8(BuildSdkLogEntry(level, message, LocalNow()));
  DWORD written = 0;
  WriteFile(handle, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
  CloseHandle(handle);
}

}  // namespace LoginSDK
