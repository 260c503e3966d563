// Folders whose deletion by an application is in progress: the deletes of
// the items inside them are shown locally instead of being sent one by one.
// A worker drops the folders that a rename queued.
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <vector>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CDrive;
class CNode;

class CFolderList {
 public:
  // Starts the worker.
  explicit CFolderList(CDrive* drive);
  ~CFolderList();
  CFolderList(const CFolderList&) = delete;
  CFolderList& operator=(const CFolderList&) = delete;

  void Update(CString folder, bool isEmpty);
  bool Contains(CString path);
  void MarkDeleted(CNode* node);
  // The paths MarkDeleted hid below the folder, taken off the list of them.
  std::vector<CString> TakeHidden(CString folder);
  // Queues a path for the worker and wakes it.
  void Queue(CString path);
  // Empties the list, stops the worker and joins it. Idempotent.
  void Stop();

  std::list<CString> Snapshot();
  // Waits (real time, at most timeoutMs) until the worker has applied the
  // queue `rounds` times since it started; false on timeout.
  bool WaitForRounds(std::size_t rounds, DWORD timeoutMs);

 private:
  static DWORD WorkerMain(LPVOID self);
  void Work();
  void ApplyQueue();

  std::list<CString> m_FolderList;
  std::list<CString> m_hidden;
  std::set<CString> m_queued;
  HANDLE m_hThread = nullptr;
  HANDLE m_hStop;
  HANDLE m_hWake;
  CDrive* m_pDrive;
  OrbCommon::CLockObject m_lock{CString()};
  std::mutex m_roundsMutex;
  std::condition_variable m_roundDone;
  std::size_t m_rounds = 0;
};
