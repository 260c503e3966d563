/*
 * Keeps a list of folder paths that a path can be tested against, and hides nodes deleted locally
 * while noting their paths. Callers change the list directly, or queue a path that a worker thread
 * removes about a second after being woken. One lock guards the lists and the queue, while a
 * separate mutex guards the count of finished rounds. Stopping has to join the worker before the
 * events it waits on are closed.
 */
#include "NuExplorer/FileManager/FolderList.h"

#include <algorithm>
#include <chrono>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Handle.h"

namespace {
const CString kTag = u"FakeDeletion";
}

CFolderList::CFolderList(CDrive* drive)
    : m_hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_pDrive(drive) {
  // Started in the body, when the events, locks and lists the worker uses are already constructed.
  m_hThread = CreateThread(nullptr, 0, &CFolderList::WorkerMain, this, 0, nullptr);
}

CFolderList::~CFolderList() {
  Stop();
  CloseHandle(m_hWake);
  CloseHandle(m_hStop);
}

DWORD CFolderList::WorkerMain(LPVOID self) {
  static_cast<CFolderList*>(self)->Work();
  return 0;
}

void CFolderList::Work() {
  const HANDLE events[2] = {m_hStop, m_hWake};
  for (;;) {
    // With both events set the lower index is reported, so a stop wins over a wake.
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    // The pause lets a rename's follow-up deletes still see the folder; a
    // stop ends it at once.
    if (WaitForSingleObject(m_hStop, 1000) != WAIT_TIMEOUT) return;
    {
      OrbCommon::CLockGuard guard(&m_lock);
      ApplyQueue();
    }
    {
      std::lock_guard lock(m_roundsMutex);
      ++m_rounds;
    }
    m_roundDone.notify_all();
  }
}

void CFolderList::ApplyQueue() {
  // Only exact matches go; listed folders below a queued path stay. Paths queued during the pause
  // are applied in this same round.
  for (const CString& path : m_queued) {
    if (std::find(m_FolderList.begin(), m_FolderList.end(), path) != m_FolderList.end()) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(kTag, u"%s is removed at m_FolderList by Thread", path.GetString());
      m_FolderList.remove(path);
    }
  }
  m_queued.clear();
}

void CFolderList::Update(CString folder, bool isEmpty) {
  OrbCommon::CLockGuard guard(&m_lock);
  // Contains takes m_lock again on this thread, so the lock must be re-entrant. It also matches
  // through a parent: with "\A" listed, "\A\B" is not added when non-empty, and when empty it
  // removes nothing because the exact search below fails.
  bool contained = Contains(folder);
  if (isEmpty && contained) {
    if (std::find(m_FolderList.begin(), m_FolderList.end(), folder) != m_FolderList.end()) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(kTag, u"%s(Empty) is removed at m_FolderList", folder.GetString());
      m_FolderList.remove(folder);
    }
  } else if (!isEmpty && !contained) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"%s is pushed at m_FolderList", folder.GetString());
    m_FolderList.push_back(folder);
  }
}

bool CFolderList::Contains(CString path) {
  OrbCommon::CLockGuard guard(&m_lock);
  for (const CString& folder : m_FolderList)
    if (OrbCommon::IsSameOrSubPath(path, folder)) return true;
  return false;
}

void CFolderList::MarkDeleted(CNode* node) {
  OrbCommon::CLockGuard guard(&m_lock);
  node->SetFlag(NF_DELETED, true);
  m_hidden.push_back(node->m_ClientPath);
  CString parent = OrbCommon::GetParentPath(node->m_ClientPath, u"\\");
  // A node without a parent path is reported to the root folder.
  if (parent.IsEmpty()) parent = u"\\";
  if (CNode* folder = m_pDrive->m_NodeMap.Lookup(parent)) folder->AddRefreshInfo(RT_DELETE, node);
}

std::vector<CString> CFolderList::TakeHidden(CString folder) {
  OrbCommon::CLockGuard guard(&m_lock);
  std::vector<CString> taken;
  for (auto it = m_hidden.begin(); it != m_hidden.end();) {
    if (OrbCommon::IsSubPath(*it, folder)) {
      taken.push_back(*it);
      // erase returns the next element, so the iterator stays valid while entries are taken out.
      it = m_hidden.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void CFolderList::Queue(CString path) {
  {
    OrbCommon::CLockGuard guard(&m_lock);
    m_queued.insert(path);
  }
  SetEvent(m_hWake);
}

// The lock is released before the join, because the worker may need it to finish ApplyQueue.
void CFolderList::Stop() {
  {
    OrbCommon::CLockGuard guard(&m_lock);
    m_FolderList.clear();
    m_hidden.clear();
  }
  SetEvent(m_hStop);
  if (m_hThread) {
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
}

std::list<CString> CFolderList::Snapshot() {
  OrbCommon::CLockGuard guard(&m_lock);
  return m_FolderList;
}

bool CFolderList::WaitForRounds(std::size_t rounds, DWORD timeoutMs) {
  std::unique_lock lock(m_roundsMutex);
  // The count runs from the worker's start, so rounds already finished satisfy the wait at once.
  return m_roundDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_rounds >= rounds; });
}
