// The feature tester's directory watch: the changes below one folder, as
// legacy log lines, on a thread of its own until the folder can no longer be
// watched or the owner stops it.
#pragma once

#include <mutex>
#include <thread>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CDirectoryChangeLogger {
 public:
  static constexpr DWORD kBufferSize = 1048576;
  static constexpr int kNameLength = 260;

  CDirectoryChangeLogger() = default;
  // Stops the watch and waits for its thread.
  ~CDirectoryChangeLogger();
  CDirectoryChangeLogger(const CDirectoryChangeLogger&) = delete;
  CDirectoryChangeLogger& operator=(const CDirectoryChangeLogger&) = delete;

  // Starts watching the folder; nothing while a watch still runs. A folder
  // that cannot be opened ends the watch at once with its failure line.
  void Start(CString folder);
  // Cancels the armed read and waits for the thread to end.
  void Stop();
  // Whether a watch thread was started and has not yet been waited for.
  bool Running();

  // The lines of one completed read: "Changes occurs", one line a record,
  // "Changes ends" after the last record.
  static void LogChanges(const BYTE* buffer, DWORD bytes);

 private:
  void Watch(HANDLE folder);

  std::mutex m_lock;
  HANDLE m_folder = nullptr;  // under m_lock while the thread runs
  bool m_stopping = false;    // under m_lock
  bool m_ended = true;        // under m_lock
  std::thread m_thread;
};
