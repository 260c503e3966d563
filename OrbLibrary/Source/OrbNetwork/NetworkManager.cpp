#include "OrbNetwork/NetworkManager.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>

#include "OrbCommon/ScopeTimer.h"
#include "OrbNetwork/Connect.h"
#include "OrbNetwork/NetLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/Proxy.h"
#include "OrbNetwork/SSL.h"
#include "OrbNetwork/Url.h"
#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/SystemInfo.h"
#include "Platform/Win32/Tick.h"

namespace OrbNetwork {

using Detail::ErrorOrWarnTag;
using Detail::kTagError;
using Detail::kTagNetwork;
using Detail::Log;
using OrbCommon::CLockGuard;

namespace {

// How long a new request on a session waits for the packets still owed by
// its previous, closed connection.
constexpr DWORD kOwedPacketWaitMs = 2000;

ULONG_PTR KeyOf(CSession* session) { return reinterpret_cast<ULONG_PTR>(session); }

HANDLE SocketHandle(SOCKET socket) { return socket == INVALID_SOCKET ? nullptr : reinterpret_cast<HANDLE>(socket); }

}  // namespace

SOCKET ConnectEx(const CStringA& host, const CStringA& port) {
  if (PROXY_INFO* proxy = GetProxyInfo()) return proxy->Connect(host, port);
  return ConnectDirect(host, port, GetNetworkTimeouts().connectMs);
}

// ---- manager ------------------------------------------------------------------

CNetworkManager::CNetworkManager() {
  WSADATA data;
  m_bWinsock = WSAStartup(0x0202, &data) == 0;
}

CNetworkManager::~CNetworkManager() {
  Stop();
  if (m_bWinsock) WSACleanup();
}

void CNetworkManager::AddPool(CSessionPool* pool) {
  CLockGuard guard(&m_lock);
  m_pools.push_back(pool);
}

size_t CNetworkManager::WorkerCount() {
  CLockGuard guard(&m_workerLock);
  return m_workers.size();
}

bool CNetworkManager::StartWorker() {
  CLockGuard guard(&m_workerLock);
  // Workers that ended idle leave their handles behind.
  std::erase_if(m_workers, [](HANDLE worker) {
    if (WaitForSingleObject(worker, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(worker);
    return true;
  });
  ++m_lStartedWorkers;
  uintptr_t thread = _beginthreadex(nullptr, 0, &CNetworkManager::IOCPThread, this, 0, nullptr);
  if (!thread) {
    --m_lStartedWorkers;
    return false;
  }
  m_workers.push_back(reinterpret_cast<HANDLE>(thread));
  return true;
}

// Pool growth adds at most as many workers as Start made; idle ones end.
BOOL CNetworkManager::StartExtraWorker() {
  if (m_lStartedWorkers >= 2 * m_lBaseWorkers) {
    Log(kTagError, u"IOCPThread Increase refused: %d workers run - %s in %s %d", m_lStartedWorkers.load(),
        NET_LOG_WHERE("OrbNetwork::CNetworkManager::StartExtraWorker"));
    return FALSE;
  }
  return StartWorker() ? TRUE : FALSE;
}

BOOL CNetworkManager::PostCompletion(CSession* session, DWORD bytes, OVERLAPPED* overlapped) {
  return PostQueuedCompletionStatus(m_hPort, bytes, KeyOf(session), overlapped);
}

bool CNetworkManager::RetireIdleWorker() {
  LONG running = m_lRunningWorkers;
  while (running > m_lBaseWorkers) {
    if (m_lRunningWorkers.compare_exchange_weak(running, running - 1)) return true;
  }
  return false;
}

void CNetworkManager::NoteWorkers() {
  { std::lock_guard<std::mutex> guard(m_runningLock); }
  m_runningChanged.notify_all();
}

bool CNetworkManager::WaitForRunningWorkers(LONG count, DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(m_runningLock);
  return m_runningChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                   [&] { return m_lRunningWorkers == count; });
}

void CNetworkManager::Start() {
  OrbCommon::CScopeTimer timer(u"Network", u"OrbNetwork::CNetworkManager::Start");
  if (m_hPort) return;
  m_lRunningWorkers = 0;
  m_lWaitingSenders = 0;
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (!port) {
    Log(kTagError, u"CreateIoCompletionPort Error(%d), %s in %s %d", GetLastError(),
        NET_LOG_WHERE("OrbNetwork::CNetworkManager::Start"));
    return;
  }
  m_hPort = port;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  m_lBaseWorkers = static_cast<LONG>(2 * info.dwNumberOfProcessors);
  for (DWORD i = 0; i < 2 * info.dwNumberOfProcessors; ++i) {
    if (!StartWorker()) {
      Log(kTagError, u"_beginthreadex Error(%d), %s in %s %d", errno,
          NET_LOG_WHERE("OrbNetwork::CNetworkManager::Start"));
    }
  }
}

void CNetworkManager::Stop() {
  OrbCommon::CScopeTimer timer(u"Network", u"OrbNetwork::CNetworkManager::Stop");
  if (!m_hPort) return;
  {
    CLockGuard guard(&m_lock);
    for (CSessionPool* pool : m_pools) pool->Stop(1);
    m_pools.clear();
  }
  CloseHandle(m_hPort);
  // Pool growth may still add a worker while the first ones end.
  for (;;) {
    std::vector<HANDLE> workers;
    {
      CLockGuard guard(&m_workerLock);
      workers.swap(m_workers);
    }
    if (workers.empty()) break;
    for (HANDLE worker : workers) {
      WaitForSingleObject(worker, INFINITE);
      CloseHandle(worker);
    }
  }
  m_hPort = nullptr;
}

void CNetworkManager::Complete(CSession* s, DWORD flags) {
  s->m_dwFlags |= flags;
  // What the caller is told is taken before the reservation goes: from then
  // on the pool may hand the session to its next caller, who resets it.
  CHTTPSessionResult* result = s->m_pResult;
  if (result) {
    result->m_dwFlags |= s->m_dwFlags;
    result->m_dwLastError = s->m_dwLastError;
  }
  s->m_bReserved = FALSE;
  if (result) result->SetCompletionEvent();
}

void CNetworkManager::AbandonConnection(CSession* s) {
  s->m_lConnectionState = CONNECTION_NONE;
  // The handshake may have posted a receive already.
  s->WriteOffPendingOperations();
  if (s->m_socket != INVALID_SOCKET) closesocket(s->m_socket);
  s->m_socket = INVALID_SOCKET;
  // Nothing was sent through the context: it goes with the connection.
  delete s->m_pSSL;
  s->m_pSSL = nullptr;
}

// The reserved flag is cleared on the early refusals and by Complete, never
// once the request is under way: by then the session may be handed out
// again, reserved by its next caller.
DWORD CNetworkManager::Request(CSession* s) {
  Log(kTagNetwork, u"%s - SessionID: %d", u"OrbNetwork::CNetworkManager::Request", s->GetSessionID());
  s->m_pManager = this;
  if (!m_hPort) {
    s->m_dwFlags |= ERROR_NETWORK_NOT_STARTED;
    s->m_bReserved = FALSE;
    return s->m_dwFlags;
  }
  if (!s->m_pResult) {
    Log(kTagError, u"Request Error: ERROR_NETWORK_NO_SESSION_RESULT - SessionID: %d, %s in %s %d",
        s->GetSessionID(), NET_LOG_WHERE("OrbNetwork::CNetworkManager::Request"));
    s->m_dwFlags |= ERROR_NETWORK_NO_SESSION_RESULT;
    s->m_bReserved = FALSE;
    return s->m_dwFlags;
  }
  if (DWORD r = s->m_pResult->ResetResult()) {
    s->m_dwFlags |= r;
    s->m_bReserved = FALSE;
    return s->m_dwFlags;
  }
  s->m_bProgressCallback.store(s->m_pResult->m_pfnProgress != nullptr, std::memory_order_relaxed);
  s->m_pResult->m_waitKey.store(KeyOf(s), std::memory_order_relaxed);
  s->m_pResult->m_waitSocket.store(SocketHandle(s->m_socket), std::memory_order_relaxed);
  s->m_pResult->m_pWaitHost.store(this, std::memory_order_release);
  if (s->m_bActivity) {
    Log(kTagError, u"Request Error: ERROR_NETWORK_ALREADY_USED - SessionID: %d, %s in %s %d", s->GetSessionID(),
        NET_LOG_WHERE("OrbNetwork::CNetworkManager::Request"));
    Complete(s, ERROR_NETWORK_ALREADY_USED);
    return s->m_dwFlags;
  }
  // Completions of the previous connection that were written off at its
  // close must be taken off the port before this request posts new ones: a
  // stale one would be taken for this request's.
  if (s->m_lOwedPackets > 0 && !s->WaitForOwedPackets(kOwedPacketWaitMs)) {
    Log(kTagError, u"Request Error: ERROR_NETWORK_CONNECT - packets of the last connection still owed - SessionID: %d, %s in %s %d",
        s->GetSessionID(), NET_LOG_WHERE("OrbNetwork::CNetworkManager::Request"));
    s->m_dwLastError = WAIT_TIMEOUT;
    Complete(s, ERROR_NETWORK_CONNECT);
    return s->m_dwFlags;
  }

  if (s->m_lConnectionState != CONNECTION_NONE) {
    // A caller that waited on the connection last may have left its reads
    // out of the reports for its next wait; this request's callback runs
    // on the workers, which need them reported.
    if (s->m_bProgressCallback.load(std::memory_order_relaxed)) Platform::ReportSocketReads(SocketHandle(s->m_socket));
    s->SetInUse(1);
    ++s->m_lRequestCount;
    // The kept connection takes the request on the caller's thread: the head
    // goes into the send queue at once, without a hop to a worker.
    if (DWORD r = OnConnect(s)) s->m_dwFlags |= r;
    return 0;
  } else {
    Log(kTagNetwork, u"\tRequest Initial State : Not Connected - SessionID: %d", s->GetSessionID());
    if (static_cast<size_t>(s->m_strURL.GetLength()) > kMaxRequestUrl) {
      Log(kTagError, u"Request Error: ERROR_NETWORK_CONNECT - URL too long (%d) - SessionID: %d, %s in %s %d",
          s->m_strURL.GetLength(), s->GetSessionID(), NET_LOG_WHERE("OrbNetwork::CNetworkManager::Request"));
      s->m_dwLastError = ERROR_INVALID_PARAMETER;
      Complete(s, ERROR_NETWORK_CONNECT);
      return s->m_dwFlags;
    }
    URL_PARTS url = ParseUrl(s->m_strURL);
    CStringA port = url.port.IsEmpty() ? DefaultPort(url.scheme) : url.port;
    const bool https = url.scheme == "https";
    if (https) {
      delete s->m_pSSL;
      s->m_pSSL = new CSSL(s);
      if (!s->m_pSSL->Initialize()) {
        Log(kTagError, u"Request Error: ERROR_NETWORK_SSL_INITIALIZE - SessionID: %d, %s in %s %d",
            s->GetSessionID(), NET_LOG_WHERE("OrbNetwork::CNetworkManager::Request"));
        delete s->m_pSSL;
        s->m_pSSL = nullptr;
        Complete(s, ERROR_NETWORK_SSL_INITIALIZE);
        return s->m_dwFlags;
      }
    }
    SOCKET sock = port.IsEmpty() ? INVALID_SOCKET : ConnectEx(url.host, port);
    if (sock == INVALID_SOCKET) {
      if (port.IsEmpty()) WSASetLastError(WSAEINVAL);
      s->m_dwLastError = static_cast<DWORD>(WSAGetLastError());
      Log(ErrorOrWarnTag(), u"Request Error: ERROR_NETWORK_CONNECT - SessionID: %d, %s in %s %d", s->GetSessionID(),
          NET_LOG_WHERE("OrbNetwork::CNetworkManager::Request"));
      delete s->m_pSSL;
      s->m_pSSL = nullptr;
      PROXY_INFO* proxy = GetProxyInfo();
      DWORD proxyFlags = proxy ? std::atomic_ref<DWORD>(proxy->lastErrorFlags).load() : 0;
      Complete(s, proxy && proxyFlags ? proxyFlags : ERROR_NETWORK_CONNECT);
      return s->m_dwFlags;
    }
    s->m_socket = sock;
    if (!CreateIoCompletionPort(reinterpret_cast<HANDLE>(sock), m_hPort, KeyOf(s), 0)) {
      Log(kTagError, u"CreateIoCompletionPort Error(%d) - SessionID: %d, %s in %s %d", GetLastError(),
          s->GetSessionID(), NET_LOG_WHERE("OrbNetwork::CNetworkManager::Request"));
      AbandonConnection(s);
      Complete(s, ERROR_NETWORK_CONNECT);
      return s->m_dwFlags;
    }
    s->m_pResult->m_waitSocket.store(SocketHandle(sock), std::memory_order_relaxed);
    // Sends the socket takes at once are completed on the sending thread.
    s->m_bInlineCompletions =
        SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(sock), FILE_SKIP_COMPLETION_PORT_ON_SUCCESS);
    s->m_lConnectionState = CONNECTION_CONNECTING;
    s->SetInUse(1);
    s->m_lRequestCount = 1;
    if (https) {
      CString host(Platform::Utf8ToUtf16(url.host.GetString()).c_str());
      if (!s->m_pSSL->StartHandshake(host)) {
        Log(kTagError, u"Request Error: ERROR_NETWORK_SSL_CONNECT - SessionID: %d, %s in %s %d", s->GetSessionID(),
            NET_LOG_WHERE("OrbNetwork::CNetworkManager::Request"));
        s->SetInUse(0);
        AbandonConnection(s);
        Complete(s, ERROR_NETWORK_SSL_CONNECT);
        return s->m_dwFlags;
      }
      return 0;
    }
  }
  if (!PostQueuedCompletionStatus(m_hPort, 1, KeyOf(s), nullptr)) {
    Log(kTagError, u"PostQueuedCompletionStatus Error(%d) - SessionID: %d, %s in %s %d", GetLastError(),
        s->GetSessionID(), NET_LOG_WHERE("OrbNetwork::CNetworkManager::Request"));
    s->SetInUse(0);
    AbandonConnection(s);
    Complete(s, ERROR_NETWORK_CONNECT);
    return s->m_dwFlags;
  }
  return 0;
}

DWORD CNetworkManager::OnConnect(CSession* s) {
  s->m_bActivity = TRUE;
  Log(kTagNetwork, u"\tRequest Initial State : Connected - SessionID: %d", s->GetSessionID());
  // Stored only when it changes: the pool's choice reads it of every session.
  if (s->m_lConnectionState != CONNECTION_CONNECTED) s->m_lConnectionState = CONNECTION_CONNECTED;
  s->OnConnect();
  if (DWORD r = s->WSARecv()) return r;
  // Under the send lock until the head is marked queued: the queue cannot
  // drain before, so no response completes (and hands the session to its
  // next caller) while this request is still being set up.
  CLockGuard sending(&s->m_sendInfo.m_lock);
  // Sending starts once everything is queued and the head is marked
  // queued: a send completed on this thread may drain the queue at once.
  s->m_sendInfo.m_bHeldBack = TRUE;
  DWORD error = 0;
  DWORD length = 0;
  char* head = s->BuildRequest(&length);
  error = s->m_sendInfo.AddSource(head, length, ReleaseWithDelete, SOURCE_HEAD);
  if (error == 0) {
    // The line is converted only for a log that is on.
    auto* http = OrbCommon::g_logOutputFlags ? dynamic_cast<CHTTPSession*>(s) : nullptr;
    if (http) {
      Log(Detail::kTagApi, u"Request-Line: %s, SessionID: %d",
          Platform::Utf8ToUtf16(http->m_strRequestLine.GetString()).c_str(), s->GetSessionID());
    }
    if (!s->m_strUploadPath.IsEmpty()) error = s->AddFileSource(s->m_strUploadPath);
  }
  if (error) {
    s->m_sendInfo.m_bHeldBack = FALSE;
    Log(kTagError, u"OnConnect Error: 0x%X - SessionID: %d, %s in %s %d", error, s->GetSessionID(),
        NET_LOG_WHERE("OrbNetwork::CNetworkManager::OnConnect"));
    s->m_dwFlags |= error;
    return error;
  }
  // The response may have been parsed on another worker already (it waits
  // for the send queue before it completes): a complete request is never
  // set back.
  LONG nothingSent = REQUEST_NOTHING_SENT;
  s->m_lRequestState.compare_exchange_strong(nothingSent, REQUEST_HEAD_QUEUED);
  WSASetEvent(s->m_hHeadQueued);
  s->m_sendInfo.m_bHeldBack = FALSE;
  return s->WSASend();
}

DWORD CNetworkManager::OnSend(OVERLAPPED*, CSession* s) {
  s->m_bActivity = TRUE;
  CSendInformation& si = s->m_sendInfo;
  {
    // The completed bytes were added to the piece when the packet was taken.
    CLockGuard guard(&si.m_lock);
    Log(kTagNetwork, u"%s - SessionID: %d, SentPacketSize: %d / %d", u"OrbNetwork::CNetworkManager::OnSend",
        s->GetSessionID(), si.m_dwPieceSent, si.m_dwPieceLength);
  }
  if (DWORD r = s->OnSend()) {
    Log(kTagError, u"Session OnSend Error: 0x%X - SessionID: %d, %s in %s %d", r, s->GetSessionID(),
        NET_LOG_WHERE("OrbNetwork::CNetworkManager::OnSend"));
    s->m_dwFlags |= r;
    return r;
  }
  return s->WSASend();
}

DWORD CNetworkManager::OnRecv(OVERLAPPED*, CSession* s) {
  CLockGuard guard(&s->m_tlsLock);
  s->m_bActivity = TRUE;
  const DWORD bytes = s->m_recv.transferred;
  Log(kTagNetwork, u"%s - SessionID: %d, DataLength: %d", u"OrbNetwork::CNetworkManager::OnRecv", s->GetSessionID(),
      bytes);
  CSSL* ssl = s->m_pSSL;
  DWORD error = 0;
  if (!ssl) {
    s->m_dwReceived += bytes;
    error = s->OnRecv();
  } else if (!ssl->IsOpen()) {
    s->m_dwReceived += bytes;
    int step = ssl->ContinueHandshake();
    if (step == 2) return OnConnect(s);
    if (step == 1) error = ERROR_NETWORK_SSL_CONNECT;
  } else {
    ssl->AddCiphertext(s->m_recv.pointer, bytes);
    auto* http = dynamic_cast<CHTTPSession*>(s);
    int n;
    for (;;) {
      // A memory body's bytes are decrypted where they belong.
      DWORD room = 0;
      char* direct = http ? http->DirectBodyRoom(&room) : nullptr;
      n = direct ? ssl->Decrypt(direct, room)
                 : ssl->Decrypt(s->m_receiveBuffer + s->m_dwReceived, kReceiveBufferSize - s->m_dwReceived);
      if (n <= 0) break;
      if (direct) {
        error = http->OnDirectBody(static_cast<DWORD>(n));
      } else {
        s->m_dwReceived += static_cast<DWORD>(n);
        error = s->OnRecv();
      }
      if (error != 0) break;
    }
    if (error == 0) {
      if (!ssl->IsOpen()) {
        Log(kTagNetwork, u"Session is closed by Server - SessionID: %d", s->GetSessionID());
        s->RequestClose();
      } else if (n < 0) {
        error = ERROR_NETWORK_SSL_DECRYPT;
      }
    }
  }
  if (error) {
    Log(kTagError, u"Session OnRecv Error: 0x%X - SessionID: %d, %s in %s %d", error, s->GetSessionID(),
        NET_LOG_WHERE("OrbNetwork::CNetworkManager::OnRecv"));
    s->m_dwFlags |= error;
    s->RequestClose();
  }
  const LONG connection = s->m_lConnectionState;
  const LONG request = s->m_lRequestState;
  DWORD r = s->WSARecv();
  if (r) {
    s->m_dwFlags |= r;
  } else if (connection == CONNECTION_CLOSING) {
    CancelIoEx(reinterpret_cast<HANDLE>(s->m_socket.load()), &s->m_recv.overlapped);
  } else if (request == REQUEST_COMPLETE) {
    // Sending stopped with the answer; the piece still in flight is bounded
    // by the send's deadline, and so is this wait.
    if (!s->WaitForSendCompletion(s->m_dwIdleReceiveTimeout ? s->m_dwIdleReceiveTimeout : INFINITE)) {
      s->OnTimeout(TRUE);
    } else if (s->m_dwFlags & ERROR_NETWORK_FORCE_CLOSE) {
      // The wait ended because the connection is being closed (the send ran
      // into its time-out on another worker): that close completes the
      // request. Completing it here would hand the session to its next
      // caller while the old connection is still being torn down.
    } else if (s->m_dwFlags & ERROR_NETWORK_SEND_STOP) {
      // Answered before the request had all gone: what the server would
      // read next is the rest of this body, so the connection ends (and its
      // close completes the request).
      s->RequestClose();
    } else {
      s->SetInUse(0);
      Complete(s, 0);
    }
  }
  return r;
}

void CNetworkManager::OnClose(CSession* s) {
  s->m_bActivity = TRUE;
  {
    CLockGuard guard(&s->m_closeLock);
    if (!CloseLocked(s)) return;
  }
  // The last touch of the session: a destroying pool stop may free it once
  // it sees the close over.
  s->NoteClosed();
}

bool CNetworkManager::CloseLocked(CSession* s) {
  Log(kTagNetwork, u"%s - SessionID: %d", u"OrbNetwork::CNetworkManager::OnClose", s->GetSessionID());
  if (s->m_lConnectionState == CONNECTION_NONE || s->m_closeLock.m_depth != 1) return false;
  s->m_bClosing = TRUE;
  s->StopSending();
  s->WaitForSendCompletion(1000);
  if (s->m_socket != INVALID_SOCKET) {
    // Operations still posted on the socket complete once it is closed; their
    // packets belong to this connection, not to the session's next one
    // (CloseSocket writes them off).
    if (s->CloseSocket() != 0) {
      Log(kTagError, u"closesocket Error(%d) - SessionID: %d, %s in %s %d", WSAGetLastError(), s->GetSessionID(),
          NET_LOG_WHERE("OrbNetwork::CNetworkManager::OnClose"));
    }
    s->m_socket = INVALID_SOCKET;
  }
  bool signal = false;
  if (s->m_bInUse) {
    DWORD r = s->OnClose();
    if (r) {
      s->m_dwFlags |= r;
      CHTTPSessionResult* result = s->m_pResult;
      if (result && result->m_pfnProgress) {
        if (s->m_lConnectionState != CONNECTION_CLOSING && NetworkLibrary::IsNetworkAvailableCached()) {
          Log(kTagError, u"OnClose Progress Error: 0x%X - SessionID: %d, %s in %s %d", r, s->GetSessionID(),
              NET_LOG_WHERE("OrbNetwork::CNetworkManager::OnClose"));
        } else {
          Log(Detail::kTagWarn, u"OnClose Progress Warn: 0x%X - SessionID: %d, %s in %s %d", r, s->GetSessionID(),
              NET_LOG_WHERE("OrbNetwork::CNetworkManager::OnClose"));
        }
        result->m_pfnProgress(s, 0, nullptr, r, PROGRESS_PHASE_ERROR);
      }
    }
    s->SetInUse(0);
    signal = true;
  }
  // Not connected before the caller is woken: a session handed out again
  // right after the signal must not reuse the closed connection.
  s->m_lConnectionState = CONNECTION_NONE;
  s->m_lPauseState = PS_NORMAL;
  if (signal) Complete(s, 0);
  return true;
}

void CNetworkManager::Dispatch(BOOL ok, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped) {
  auto* s = reinterpret_cast<CSession*>(key);
  // The handlers below complete requests (and so wake callers) from deep in
  // their calls, still holding the session's locks on the way out: the
  // session stays alive until this worker has left it.
  s->EnterDispatch();
  struct Leave {
    CSession* session;
    ~Leave() { session->LeaveDispatch(); }
  } leave{s};
  if (!overlapped) {
    if (ok && bytes == 1) {
      if (DWORD r = OnConnect(s)) s->m_dwFlags |= r;
    }
    return;
  }
  const bool isSend = overlapped == &s->m_send.overlapped;
  IO_BLOCK& block = isSend ? s->m_send : s->m_recv;
  bool current;
  if (isSend) {
    // The flag is cleared and the bytes are counted in one step under the
    // send lock: a sender that finds no send pending must also find the
    // piece's progress, or it would post the same bytes again.
    CLockGuard guard(&s->m_sendInfo.m_lock);
    current = block.pending.exchange(0) != 0;
    if (current && ok) s->m_sendInfo.m_dwPieceSent += bytes;
  } else {
    current = block.pending.exchange(0) != 0;
  }
  if (!current) {
    // Written off when its connection closed.
    s->PayOwedPacket();
    return;
  }
  if (ok) {
    block.transferred = bytes;
    if (isSend) {
      OnSend(overlapped, s);
    } else if (bytes != 0 && s->m_lConnectionState != CONNECTION_CLOSING) {
      OnRecv(overlapped, s);
    } else {
      OnClose(s);
    }
    return;
  }
  const DWORD error = GetLastError();
  const DWORD status = static_cast<DWORD>(overlapped->Internal);
  if (error == ERROR_NETNAME_DELETED && status == STATUS_CONNECTION_RESET) {
    s->m_dwLastError = error;
    s->ForceClose();
  } else if (isSend && error == ERROR_NETNAME_DELETED &&
             (status == STATUS_LOCAL_DISCONNECT || status == STATUS_REMOTE_DISCONNECT)) {
  } else if (isSend && error == ERROR_CONNECTION_ABORTED && status == STATUS_CONNECTION_ABORTED) {
  } else if (isSend && error == ERROR_OPERATION_ABORTED) {
    // A send is cancelled only by closing its socket.
  } else if (!isSend && error == ERROR_OPERATION_ABORTED && status == STATUS_CANCELLED) {
    OnClose(s);
  } else if (!isSend && error == ERROR_CONNECTION_ABORTED && status == STATUS_CONNECTION_ABORTED) {
    s->ForceClose();
  } else if (error == static_cast<DWORD>(WSAETIMEDOUT) && status == STATUS_IO_TIMEOUT) {
    s->OnTimeout(isSend);
  } else {
    Log(kTagError, u"Unknown Error: 0x%X, Internal: 0x%X, SessionID: %d, %s in %s %d", error, status,
        s->GetSessionID(), NET_LOG_WHERE("OrbNetwork::CNetworkManager::IOCPThread"));
    Log(kTagError, u"IOCP Exception: 0x%X, SessionID: %d, %s in %s %d", status, s->GetSessionID(),
        NET_LOG_WHERE("OrbNetwork::CNetworkManager::IOCPThread"));
    s->m_dwLastError = error;
    s->ForceClose();
  }
}

DWORD CNetworkManager::WaitForResult(CSessionResult& result, DWORD milliseconds) {
  const ULONGLONG start = GetTickCount64();
  const HANDLE port = m_hPort;
  DWORD r = ERROR_NOT_SUPPORTED;
  // Under a test's clock a timed wait ends by that clock: the event's wait.
  const bool testClock = milliseconds != INFINITE && Platform::WaitTimerInstalled();
  // The engine clears the callback when an error body goes to memory: read
  // it as it may be written meanwhile (a stale value only means no help).
  const bool progress = std::atomic_ref<PROGRESS_CALLBACK>(result.m_pfnProgress).load(std::memory_order_relaxed) != nullptr;
  if (port && !progress && !testClock) {
    const Platform::PortHelpHandler handler{
        [](void*, ULONG_PTR key) {
          return !reinterpret_cast<CSession*>(key)->m_bProgressCallback.load(std::memory_order_relaxed);
        },
        [](void* manager, BOOL ok, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped) {
          static_cast<CNetworkManager*>(manager)->Dispatch(ok, bytes, key, overlapped);
        },
        this, result.m_waitKey.load(std::memory_order_relaxed),
        result.m_waitSocket.load(std::memory_order_relaxed)};
    r = Platform::HelpPort(port, result.m_completion, milliseconds, handler);
  }
  // Told: the event is being set right after.
  if (r == 0) return WaitForSingleObject(result.m_hCompletionEvent, INFINITE);
  // The workers take the response up: its socket's reads are reported.
  if (r == ERROR_NOT_SUPPORTED) Platform::ReportSocketReads(result.m_waitSocket.load(std::memory_order_relaxed));
  DWORD left = milliseconds;
  if (milliseconds != INFINITE) {
    const ULONGLONG spent = GetTickCount64() - start;
    left = spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
  }
  // Timed out, or no help possible (the port closed, the thread handles a
  // packet itself): the event for what time is left.
  return WaitForSingleObject(result.m_hCompletionEvent, left) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

unsigned CNetworkManager::IOCPThread(void* argument) {
  auto* manager = static_cast<CNetworkManager*>(argument);
  HANDLE port = manager->m_hPort;
  ++manager->m_lRunningWorkers;
  manager->NoteWorkers();
  bool retired = false;
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    // A worker beyond the started ones waits only so long for work.
    const DWORD wait = manager->m_lRunningWorkers > manager->m_lBaseWorkers ? manager->m_dwExtraIdleMs.load() : INFINITE;
    BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, wait);
    if (!ok && !overlapped) {
      const DWORD error = GetLastError();
      if (error == ERROR_ABANDONED_WAIT_0) break;
      if (error == WAIT_TIMEOUT && manager->RetireIdleWorker()) {
        retired = true;
        break;
      }
      continue;
    }
    manager->Dispatch(ok, bytes, key, overlapped);
  }
  if (!retired) --manager->m_lRunningWorkers;
  --manager->m_lStartedWorkers;
  manager->NoteWorkers();
  // The thread's TLS library state goes now, while Stop waits for the
  // worker: left to the thread's own end, it could be freed a second time by
  // the library's clean-up at process exit.
  OPENSSL_thread_stop();
  return 0;
}

// ---- the process-wide instance ----------------------------------------------------

CHTTPNetworkManager::CHTTPNetworkManager() {
  m_manager.AddPool(&m_pool);
  m_manager.Start();
}

CHTTPNetworkManager::~CHTTPNetworkManager() { m_manager.Stop(); }

CHTTPNetworkManager& CHTTPNetworkManager::GetInstance() {
  static CHTTPNetworkManager instance;
  return instance;
}

DWORD CHTTPNetworkManager::Request(CSession* session) { return GetInstance().m_manager.Request(session); }

}  // namespace OrbNetwork
