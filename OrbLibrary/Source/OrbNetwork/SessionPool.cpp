#include "OrbNetwork/SessionPool.h"

#include "OrbNetwork/NetLog.h"
#include "OrbNetwork/Url.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"

namespace OrbNetwork {

using OrbCommon::CLockGuard;
using Detail::Log;

namespace {

// A destroying Stop waits this long for the sessions' closes, then this
// long more for each one it had to force closed.
constexpr DWORD kStopWaitMs = 3100;
constexpr DWORD kForcedCloseWaitMs = 1000;

// Looks without the pool lock that find their choice taken meanwhile before
// the locked choice decides.
constexpr int kKeptLooks = 4;

// The server a session's URL names, worked out again only when the URL
// changed (while the session is the caller's: unreserved under the pool
// lock with the list held exclusively, or reserved by the caller).
const URL_SERVER& ServerOfSession(CSession& session) {
  if (session.m_strServerUrl != session.m_strURL || session.m_strServerUrl.IsEmpty()) {
    session.m_server = ServerOfUrl(session.m_strURL);
    session.m_strServerUrl = session.m_strURL;
  }
  return session.m_server;
}

// Whether a connection idle for `idle` ms is past its keep-alive terms: more
// than (timeout x 1000 - 1000) ms, in unsigned 32-bit arithmetic, or no
// further request allowed.
bool KeepAliveOver(DWORD idle, DWORD timeout, DWORD maximum) {
  const DWORD limit = timeout * 1000u - 1000u;
  return idle > limit || maximum == 0;
}

// Under the session's reservation: still a kept connection to `server`.
bool KeptFor(CSession& session, const URL_SERVER& server) {
  return !session.m_bHeld && !session.m_bInUse && session.m_lConnectionState == CONNECTION_CONNECTED &&
         ServerOfSession(session) == server;
}

}  // namespace

bool CSessionPool::IsSameServer(const CStringA& a, const CStringA& b) {
  return ServerOfUrl(a) == ServerOfUrl(b);
}

CSessionPool::CSessionPool() = default;

CSessionPool::~CSessionPool() { Log(Detail::kTagNetwork, u"OrbNetwork::CSessionPool::~CSessionPool"); }

CSession* CSessionPool::GetAvailableSession(const CStringA& url) {
  Log(Detail::kTagNetwork, u"%s(%S)", u"OrbNetwork::CSessionPool::GetAvailableSession", url.GetString());
  // Most requests find a kept connection without the pool lock, which
  // callers would otherwise queue for, one after another.
  CSession* session = TakeKeptSession(url);
  if (!session) {
    CLockGuard guard(&m_lock);
    std::unique_lock<std::shared_mutex> list(m_listLock);
    if (!m_pSessionList) m_pSessionList = new std::list<CSession*>;
    session = FindSession(url);
    if (!session) return nullptr;
    session->m_bReserved = TRUE;
  }
  // Reserved, the session is the caller's alone: the choice passes it by.
  session->ChangeState(0);
  session->ResetRequest();
  return session;
}

CSession* CSessionPool::GetAvailableSession(const CString& url) { return GetAvailableSession(CStringA(url)); }

CSession* CSessionPool::TakeKeptSession(const CStringA&) { return nullptr; }

template <class Skip>
CSession* CSessionPool::Choose(const CStringA& url, Skip skip) {
  CSession* choice = nullptr;
  // The wanted server is parsed once; a session's own URL only when it is
  // not the same text.
  URL_SERVER wanted;
  bool parsed = false;
  // The flags of sessions busy on other threads are mostly out of this
  // core's cache: asked for together first, their fetches overlap rather
  // than hold the pool's lock one after another.
  for (CSession* session : *m_pSessionList) __builtin_prefetch(&session->m_bHeld);
  for (CSession* session : *m_pSessionList) {
    if (session->m_bHeld || session->m_bReserved || session->m_bInUse) continue;
    LONG state = session->m_lConnectionState;
    if (state == CONNECTION_CONNECTING || state == CONNECTION_CLOSING) continue;
    if (state == CONNECTION_CONNECTED) {
      if (session->m_strURL != url) {
        if (!parsed) {
          wanted = ServerOfUrl(url);
          parsed = true;
        }
        if (!(ServerOfSession(*session) == wanted)) continue;
      }
      if (skip(session)) continue;
    }
    if (!choice) {
      choice = session;
    } else if (state == CONNECTION_CONNECTED) {
      if (choice->m_lConnectionState != CONNECTION_CONNECTED ||
          session->m_dwLastActivity <= choice->m_dwLastActivity) {
        choice = session;
      }
    }
  }
  return choice;
}

CSession* CSessionPool::FindSession(CStringA url) {
  if (!m_pSessionList) return nullptr;
  return Choose(url, [](CSession*) { return false; });
}

void CSessionPool::Stop(int destroy) {
  CLockGuard guard(&m_lock);
  std::unique_lock<std::shared_mutex> list(m_listLock);
  if (!m_pSessionList) return;
  Log(Detail::kTagNetwork, u"%s - m_pSessionList: %X, Size: %d", u"OrbNetwork::CSessionPool::Stop", static_cast<DWORD>(reinterpret_cast<UINT_PTR>(m_pSessionList)), static_cast<int>(m_pSessionList->size()));
  for (CSession* session : *m_pSessionList) {
    LONG state = session->m_lConnectionState;
    if (state == CONNECTION_CONNECTING || state == CONNECTION_CONNECTED) session->RequestClose();
  }
  if (!destroy) return;
  // Each session is freed once its close processing is over and no
  // completion packet names it any more; the closes run on the workers,
  // together within kStopWaitMs. One that outlasts it is force-closed here.
  const ULONGLONG deadline = GetTickCount64() + kStopWaitMs;
  auto left = [deadline] {
    const ULONGLONG now = GetTickCount64();
    return static_cast<DWORD>(now >= deadline ? 0 : deadline - now);
  };
  for (auto it = m_pSessionList->begin(); it != m_pSessionList->end();) {
    CSession* session = *it;
    if (!session->WaitUntilClosed(left())) {
      session->ForceClose();
      session->WaitUntilClosed(kForcedCloseWaitMs);
    }
    if (session->IsQuiet()) {
      delete session;
      it = m_pSessionList->erase(it);
    } else {
      ++it;
    }
  }
  // A session still closing now has its I/O stuck on a worker: it is left
  // alive rather than freed under it.
  if (!m_pSessionList->empty()) {
    Log(Detail::kTagError, u"%s - sessions left closing: %d, %s in %s %d", u"OrbNetwork::CSessionPool::Stop",
        static_cast<int>(m_pSessionList->size()), NET_LOG_WHERE("OrbNetwork::CSessionPool::Stop"));
  }
  m_pSessionList->clear();
  delete m_pSessionList;
  m_pSessionList = nullptr;
}

CHTTPSessionPool::~CHTTPSessionPool() = default;

CSession* CHTTPSessionPool::FindSession(CStringA url) {
  if (!m_pSessionList) m_pSessionList = new std::list<CSession*>;
  DWORD now = GetTickCount();
  CSession* choice = Choose(url, [now](CSession* session) {
    auto* http = static_cast<CHTTPSession*>(session);
    if (KeepAliveOver(now - session->m_dwLastActivity, http->m_dwKeepAliveTimeout, http->m_dwKeepAliveMax)) {
      session->RequestClose();
      return true;
    }
    return false;
  });
  if (choice) return choice;
  auto* session = new CHTTPSession(++m_dwSessionCounter);
  m_pSessionList->push_back(session);
  return session;
}

// The locked rule for the case it decides most: of the connected candidates
// of the URL's server, none expired, the one idle longest (on a tie the
// later in the list). Only atomic fields are read until the reservation
// holds; then the session's own confirm the look.
CSession* CHTTPSessionPool::TakeKeptSession(const CStringA& url) {
  // A caller mostly asks for the server it asked for last.
  thread_local struct {
    CStringA url;
    URL_SERVER server;
    UINT64 key = 0;
  } last;
  if (last.url != url || last.url.IsEmpty()) {
    last.server = ServerOfUrl(url);
    last.key = ServerKey(last.server);
    last.url = url;
  }
  const URL_SERVER& wanted = last.server;
  const UINT64 key = last.key;
  std::shared_lock<std::shared_mutex> list(m_listLock);
  if (!m_pSessionList) return nullptr;
  for (int look = 0; look < kKeptLooks; ++look) {
    const DWORD now = GetTickCount();
    CHTTPSession* choice = nullptr;
    DWORD choiceTick = 0;
    for (CSession* session : *m_pSessionList) __builtin_prefetch(&session->m_bHeld);
    for (CSession* session : *m_pSessionList) {
      if (session->m_bHeld || session->m_bReserved || session->m_bInUse) continue;
      if (session->m_lConnectionState != CONNECTION_CONNECTED || session->m_serverKey != key) continue;
      auto* http = static_cast<CHTTPSession*>(session);
      const DWORD tick = session->m_dwLastActivity;
      const UINT64 terms = http->m_keepAliveTerms;
      // Expired ones are the locked choice's: it closes them as it passes
      // them by, before it settles on a session.
      if (KeepAliveOver(now - tick, static_cast<DWORD>(terms >> 32), static_cast<DWORD>(terms))) return nullptr;
      if (!choice || tick <= choiceTick) {
        choice = http;
        choiceTick = tick;
      }
    }
    // Not connected ones and new sessions are the locked choice's.
    if (!choice) return nullptr;
    BOOL idle = FALSE;
    if (!choice->m_bReserved.compare_exchange_strong(idle, TRUE)) continue;
    if (KeptFor(*choice, wanted) &&
        !KeepAliveOver(now - choice->m_dwLastActivity, choice->m_dwKeepAliveTimeout, choice->m_dwKeepAliveMax)) {
      return choice;
    }
    choice->m_bReserved = FALSE;
    return nullptr;
  }
  return nullptr;
}

}  // namespace OrbNetwork
