// A ranged download of a file kept open on one pooled HTTP session while an
// application reads the file sequentially.
//
// Two references keep a session alive: its entry in the node's list and its
// download. Each lets go through its own release; the last frees it. The
// download's HTTP result belongs to the streaming download, which frees it
// and lets the pooled connection go once the transfer is over; the session
// only asks a running transfer to close. A download that first reports
// after Finish gave up is asked to close at that report.
#pragma once

#include <atomic>
#include <cstdint>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/Object.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {
class CSession;
}
class CFileData;
class CServerManager;

enum PendingSessionState : std::int32_t {
  PSS_NONE = 0,
  PSS_DOWNLOADING = 1,
  PSS_PENDING = 2,
  PSS_COMPLETE = 3,
  PSS_ERROR = 4,
};

class CPendingSession : public CObject {
  DECLARE_DYNAMIC(CPendingSession)

 public:
  static constexpr int kFinishTries = 30;
  static constexpr DWORD kFinishPause = 100;

  // In PSS_DOWNLOADING, with its event reset.
  CPendingSession(CServerManager* serverManager, CString clientPath, INT64 from, INT64 to);
  CPendingSession(const CPendingSession&) = delete;
  CPendingSession& operator=(const CPendingSession&) = delete;

  // Stops the download and answers its HTTP status (0 when there is none).
  std::int32_t Finish();

  // The download's first report gives its HTTP session and status. False
  // when the session no longer wants data (finished or given up): the
  // caller stops, and a session given up is asked to close.
  // first becomes true for the report that recorded the session.
  bool RecordSession(OrbNetwork::CSession* session, DWORD status = 0, bool* first = nullptr);
  // The download's terminal report came: its HTTP session is no longer the
  // session's to close (the transfer hands it back to the pool).
  void NoteDownloadEnded();

  // A reader's hold while it waits outside the node's lock; let go with
  // ReleaseListReference.
  void Retain() { m_references.fetch_add(1); }
  static void ReleaseListReference(CPendingSession* session);
  static void ReleaseDownloadReference(CPendingSession* session);

  CServerManager* m_pServerManager;
  OrbNetwork::CSession* m_pSession = nullptr;
  CFileData* m_pCurrentBlock = nullptr;
  CString m_strClientPath;
  INT64 m_llFrom;
  INT64 m_llTo;
  INT64 m_llCurrent;
  std::atomic<std::int32_t> m_nState{PSS_DOWNLOADING};
  // Set under m_lock, read under the node's pending lock alone.
  std::atomic<DWORD> m_dwPauseTick{0};
  HANDLE m_hEvent;
  OrbCommon::CLockObject m_lock{CString()};

 private:
  ~CPendingSession() override;
  static void Release(CPendingSession* session);
  std::atomic<int> m_references{2};
  bool m_bGivenUp = false;   // under m_lock
  bool m_bRecorded = false;  // under m_lock: a session is recorded once
  bool m_bEnded = false;     // under m_lock: the terminal report came
  DWORD m_dwStatus = 0;      // under m_lock: the status of the first report
};

// Scope object that counts calls and their milliseconds per name.
class CPerfCounter {
 public:
  explicit CPerfCounter(CString name);
  ~CPerfCounter();
  CPerfCounter(const CPerfCounter&) = delete;
  CPerfCounter& operator=(const CPerfCounter&) = delete;

  struct Totals {
    std::int64_t count;
    std::int64_t milliseconds;
  };
  static Totals Get(CString name);

 private:
  CString m_name;
  DWORD m_dwStart;
  DWORD m_dwEnd = 0;
};
