/*
 * Frees streaming results on one background thread, once their completion events are set. Callers
 * queue a session and result pair under a lock and wake the thread, which copies a batch, waits
 * without the lock and releases whichever finished. Only that thread removes entries from the
 * queue.
 */
#include "NuExplorer/DriveService/StreamResultReaper.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/Session.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"

void ReleaseStreamResult(OrbNetwork::CSession* session, CProgressSessionResult* result) {
  if (session) {
    // The session may already carry another result, which must stay attached.
    if (session->m_pResult == result) session->m_pResult = nullptr;
    session->m_bHeld = FALSE;
  }
  if (!result) return;
  delete result->m_pProgressContext;
  // Cleared so that the result's destructor meets a null pointer and not a freed one.
  result->m_pProgressContext = nullptr;
  delete result;
}

namespace {

// One thread waits on the completion events of every running stream (a
// wait takes at most MAXIMUM_WAIT_OBJECTS - 1 of them beside its wake
// event; the others get a place as streams end).
class StreamReaper {
 public:
  // The wake event resets itself after each wait it ends, so one signal causes one new round.
  StreamReaper() : m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_thread([this] { Run(); }) {}
  ~StreamReaper() {
    {
      std::lock_guard guard(m_lock);
      m_stop = true;
    }
    SetEvent(m_wake);
    m_thread.join();
    // Streams still running keep their results: the HTTP layer may write
    // into them until the process ends.
    CloseHandle(m_wake);
  }

  void Add(OrbNetwork::CSession* session, CProgressSessionResult* result) {
    {
      std::lock_guard guard(m_lock);
      m_pending.push_back({session, result});
    }
    SetEvent(m_wake);
  }

 private:
  struct Entry {
    OrbNetwork::CSession* session;
    CProgressSessionResult* result;
  };

  void Run() {
    std::vector<Entry> batch;
    std::vector<HANDLE> handles;
    for (;;) {
      batch.clear();
      {
        std::lock_guard guard(m_lock);
        if (m_stop) return;
        // With a limit of 64 and 70 streams pending, the oldest 63 are waited on.
        const size_t count = std::min<size_t>(m_pending.size(), MAXIMUM_WAIT_OBJECTS - 1);
        batch.assign(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
      }
      handles.assign(1, m_wake);
      for (const Entry& entry : batch) handles.push_back(entry.result->m_hCompletionEvent);
      const DWORD signalled =
          WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
      // The wake event means a new entry or a stop; the next round checks both under the lock.
      if (signalled == WAIT_OBJECT_0) continue;
      if (signalled <= WAIT_OBJECT_0 || signalled >= WAIT_OBJECT_0 + handles.size()) {
        OrbLogger(u"Network").Error("Stream result wait failed: {}", signalled);
        return;
      }
      // Handle 0 is the wake event, so handle 3 belongs to batch[2].
      const Entry done = batch[signalled - WAIT_OBJECT_0 - 1];
      {
        std::lock_guard guard(m_lock);
        // Looked up again by result, since Add may have grown the queue during the wait.
        m_pending.erase(std::find_if(m_pending.begin(), m_pending.end(),
                                     [&](const Entry& entry) { return entry.result == done.result; }));
      }
      ReleaseStreamResult(done.session, done.result);
    }
  }

  std::mutex m_lock;
  std::vector<Entry> m_pending;
  bool m_stop = false;
  HANDLE m_wake;
  // Declared last, so the lock, queue, flag and event exist before Run starts using them.
  std::thread m_thread;
};

}  // namespace

void ReleaseStreamResultWhenDone(OrbNetwork::CSession* session, CProgressSessionResult* result) {
  // The thread starts with the first call, and later calls share it.
  static StreamReaper reaper;
  reaper.Add(session, result);
}
