/*
 * Controls the shared life of a ranged download between the reader that wants it and the transfer
 * that feeds it. The transfer reports through RecordSession and later NoteDownloadEnded, while
 * Finish stops it from the reader's side; m_lock makes these agree on who may still touch the HTTP
 * session. Separately, CPerfCounter adds scope times to process-wide totals by name.
 */
#include "NuExplorer/FileManager/PendingSession.h"

#include <map>
#include <utility>
#include <mutex>

#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbNetwork/Session.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"

IMPLEMENT_DYNAMIC(CPendingSession, CObject)

namespace {
const CString kTag = u"Pending";
}

// The event is manual-reset and starts unsignalled: once set, it stays set for every waiter until
// reset explicitly.
CPendingSession::CPendingSession(CServerManager* serverManager, CString clientPath, INT64 from, INT64 to)
    : m_pServerManager(serverManager),
      m_strClientPath(clientPath),
      m_llFrom(from),
      m_llTo(to),
      m_llCurrent(from),
      m_hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CPendingSession::~CPendingSession() {
  OrbCommon::CScopeTimer timer(kTag, u"CPendingSession::~CPendingSession");
  CloseHandle(m_hEvent);
}

void CPendingSession::Release(CPendingSession* session) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  if (session->m_references.fetch_sub(1) == 1) delete session;
}

void CPendingSession::ReleaseListReference(CPendingSession* session) { Release(session); }

void CPendingSession::ReleaseDownloadReference(CPendingSession* session) {
  // Has to run before Release, which may delete the session.
  session->NoteDownloadEnded();
  Release(session);
}

void CPendingSession::NoteDownloadEnded() {
  OrbCommon::CLockGuard guard(&m_lock);
  m_bEnded = true;
  m_pSession = nullptr;
}

bool CPendingSession::RecordSession(OrbNetwork::CSession* session, DWORD status, bool* first) {
  OrbCommon::CLockGuard guard(&m_lock);
  if (first) *first = !m_bRecorded;
  if (!m_bRecorded) {
    m_bRecorded = true;
    m_dwStatus = status;
    // Only the first report is stored, and its pointer is kept only while the session may still be
    // asked to close.
    if (!m_bGivenUp && !m_bEnded) m_pSession = session;
  }
  if (m_bGivenUp && !m_bEnded && session) {
    // Nobody else will stop it: the reader that wanted it is gone.
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"RequestClose by CPendingSession::Close()");
    session->RequestClose();
  }
  return !m_bGivenUp && m_nState.load() != PSS_NONE;
}

std::int32_t CPendingSession::Finish() {
  OrbCommon::CScopeTimer timer(kTag, u"CPendingSession::Finish");
  // The exchange lets one caller alone do the stopping; a later call sees PSS_NONE and answers 0.
  const std::int32_t oldState = m_nState.exchange(PSS_NONE);
  if (oldState == PSS_NONE) return 0;
  for (int attempt = 0;; ++attempt) {
    {
      OrbCommon::CLockGuard guard(&m_lock);
      if (m_bRecorded || m_bEnded) {
        // Asked under the lock: the terminal report, which hands the
        // connection back, cannot pass meanwhile.
        if (m_pSession && oldState != PSS_COMPLETE) {
          if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"RequestClose by CPendingSession::Close()");
          m_pSession->RequestClose();
        }
        m_pSession = nullptr;
        m_bGivenUp = true;
        if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"After GetStatusCode");
        return static_cast<std::int32_t>(m_dwStatus);
      }
      // Reached after 30 pauses of 100 ms, about three seconds. Giving up under the same lock as
      // the check leaves no gap in which a first report could go unnoticed.
      if (attempt == kFinishTries) {
        // A download that reports from now on is asked to close then.
        m_bGivenUp = true;
        break;
      }
    }
    // Sleeps with m_lock released, since RecordSession needs it to deliver the report being
    // awaited.
    Sleep(kFinishPause);
  }
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"SleepCount is 0.");
  return 0;
}

namespace {

struct PerfTables {
  std::mutex lock;
  std::map<CString, CPerfCounter::Totals> totals;
};

PerfTables& Tables() {
  static PerfTables tables;
  return tables;
}

}  // namespace

CPerfCounter::CPerfCounter(CString name) : m_name(name), m_dwStart(GetTickCount()) {}

CPerfCounter::~CPerfCounter() {
  m_dwEnd = GetTickCount();
  PerfTables& tables = Tables();
  std::lock_guard guard(tables.lock);
  Totals& totals = tables.totals[m_name];
  totals.count += 1;
  // Unsigned subtraction survives one wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives 32 ms.
  totals.milliseconds += static_cast<DWORD>(m_dwEnd - m_dwStart);
}

CPerfCounter::Totals CPerfCounter::Get(CString name) {
  PerfTables& tables = Tables();
  std::lock_guard guard(tables.lock);
  // find adds no entry for an unknown name, which answers zeros.
  auto it = tables.totals.find(name);
  return it == tables.totals.end() ? Totals{0, 0} : it->second;
}
