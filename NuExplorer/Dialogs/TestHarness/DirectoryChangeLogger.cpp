/*
 * Turns file system notifications for a folder tree into debug log lines. Start opens the folder
 * and hands the handle to a thread running Watch, which arms one overlapped read at a time, waits
 * for it on a completion port and passes the filled buffer to LogChanges. Stop sets a flag,
 * cancels the armed read and joins the thread. One mutex guards the flags and the folder handle
 * between owner and thread, and the thread itself closes the handle when its loop ends.
 */
#include "NuExplorer/Dialogs/TestHarness/DirectoryChangeLogger.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Win32/DirectoryChanges.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/NtStatus.h"

namespace {

constexpr DWORD kChangeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | 0x40u /* creation */;

const char16_t* ActionFormat(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED: return u"\tFILE_ACTION_ADDED: %s";
    case FILE_ACTION_REMOVED: return u"\tFILE_ACTION_REMOVED: %s";
    case FILE_ACTION_MODIFIED: return u"\tFILE_ACTION_MODIFIED: %s";
    case FILE_ACTION_RENAMED_OLD_NAME: return u"\tFILE_ACTION_RENAMED_OLD_NAME: %s";
    case FILE_ACTION_RENAMED_NEW_NAME: return u"\tFILE_ACTION_RENAMED_NEW_NAME: %s";
    default: return nullptr;
  }
}

}  // namespace

CDirectoryChangeLogger::~CDirectoryChangeLogger() { Stop(); }

bool CDirectoryChangeLogger::Running() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_thread.joinable();
}

void CDirectoryChangeLogger::Start(CString folder) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A thread that ended by itself is still joinable, so m_ended tells it from a running one. It
    // is joined below, since assigning to a joinable std::thread terminates the program.
    if (m_thread.joinable() && !m_ended) return;
  }
  if (m_thread.joinable()) m_thread.join();
  HANDLE handle = CreateFileW(folder.GetString(), GENERIC_READ | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  std::lock_guard<std::mutex> guard(m_lock);
  m_folder = handle;
  m_stopping = false;
  m_ended = false;
  m_thread = std::thread([this, handle] { Watch(handle); });
}

void CDirectoryChangeLogger::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Flag and cancel share one hold of the lock, so Watch either sees the flag before arming or
    // already has a read for the cancel to reach.
    m_stopping = true;
    if (m_folder && m_folder != INVALID_HANDLE_VALUE) CancelIoEx(m_folder, nullptr);
  }
  // Joined outside the lock, which Watch takes for its own cleanup; holding it here would
  // deadlock.
  if (m_thread.joinable()) m_thread.join();
}

void CDirectoryChangeLogger::LogChanges(const BYTE* buffer, DWORD bytes) {
  OrbCommon::WriteLog(u"DEBUG", u"Changes occurs");
  if (bytes == 0) return;
  WCHAR name[kNameLength];
  for (DWORD at = 0; at + offsetof(FILE_NOTIFY_INFORMATION, FileName) <= bytes;) {
    FILE_NOTIFY_INFORMATION record;
    std::memcpy(&record, buffer + at, offsetof(FILE_NOTIFY_INFORMATION, FileName));
    // FileNameLength counts bytes, so 10 bytes are 5 characters. Longer names are cut to 259
    // characters, leaving room for the terminator that the record lacks.
    const DWORD length = std::min<DWORD>(record.FileNameLength / sizeof(WCHAR), kNameLength - 1);
    std::memcpy(name, buffer + at + offsetof(FILE_NOTIFY_INFORMATION, FileName), length * sizeof(WCHAR));
    name[length] = 0;
    if (const char16_t* format = ActionFormat(record.Action)) OrbCommon::WriteLog(u"DEBUG", format, name);
    if (record.NextEntryOffset == 0) {
      OrbCommon::WriteLog(u"DEBUG", u"Changes ends");
      return;
    }
    at += record.NextEntryOffset;
  }
}

void CDirectoryChangeLogger::Watch(HANDLE folder) {
  std::vector<BYTE> buffer(kBufferSize);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  bool watching = folder != INVALID_HANDLE_VALUE && port && CreateIoCompletionPort(folder, port, 0, 0);
  while (watching) {
    OVERLAPPED overlapped{};
    {
      // A stop that came before the read was armed finds nothing to cancel.
      std::lock_guard<std::mutex> guard(m_lock);
      watching = !m_stopping && ReadDirectoryChangesW(folder, buffer.data(), kBufferSize, TRUE, kChangeFilter,
                                                      nullptr, &overlapped, nullptr);
    }
    if (!watching) break;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* done = nullptr;
    // Ends with the changes, the folder's failure or the owner's cancel.
    const BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &done, INFINITE);
    const DWORD status = static_cast<DWORD>(overlapped.Internal);
    // STATUS_NOTIFY_ENUM_DIR means the changes overflowed the buffer: there are no records to
    // read, so LogChanges gets 0 bytes and the watch goes on.
    if (!ok || !done || (status != STATUS_SUCCESS && status != STATUS_NOTIFY_ENUM_DIR)) break;
    LogChanges(buffer.data(), status == STATUS_NOTIFY_ENUM_DIR ? 0 : bytes);
  }
  // Every way out of the loop passes here, so a requested stop writes this line too.
  OrbCommon::WriteLog(u"DEBUG", u"ReadDirectoryChangesW fails.");
  // Closing and clearing m_folder in one hold of the lock keeps Stop from cancelling a handle
  // already closed.
  std::lock_guard<std::mutex> guard(m_lock);
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  if (port) CloseHandle(port);
  m_folder = nullptr;
  m_ended = true;
}
