// A small driver for sessions in tests: a completion port with worker
// threads and the plain-HTTP road of a request (connect on the caller's
// thread, connected signal, head queued on a worker, receives parsed on the
// workers, the result signalled at the end).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "OrbNetwork/Connect.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/Url.h"
#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Sync/Event.h"

namespace OrbNetworkTest {

using namespace OrbNetwork;

// Drives each session with worker threads that wait on one completion port, where a socket's key
// is its session pointer. Request connects or keeps the open connection, then posts a packet with
// no overlapped block; a worker turns it into OnConnect, which posts the first receive before
// queueing the head. Later packets go to OnSend, OnRecv or OnClose. The request ends in Complete,
// whose event wakes the caller, so session state must be settled before that call.
class TestEngine : public ISessionHost {
 public:
  explicit TestEngine(int workers = 2) {
    m_port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    for (int i = 0; i < workers; ++i) StartExtraWorker();
  }

  ~TestEngine() override {
    // Closing the port must come before the joins: it fails the workers' infinite waits with
    // ERROR_ABANDONED_WAIT_0, their only way out of the loop.
    CloseHandle(m_port);
    std::lock_guard<std::mutex> guard(m_threadsLock);
    for (auto& t : m_threads) t.join();
  }

  BOOL StartExtraWorker() override {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_threads.emplace_back([this] { Worker(); });
    return TRUE;
  }

  // Returns 0 once the connected signal is posted, otherwise the session's accumulated flags. A 0
  // means only that the work has started; the outcome comes through the result.
  DWORD Request(CSession* s) {
    s->m_pManager = this;
    DWORD flags = RequestSteps(s);
    s->m_bReserved = FALSE;
    return flags;
  }

  void OnClose(CSession* s) override {
    s->m_bActivity = TRUE;
    OrbCommon::CLockGuard guard(&s->m_closeLock);
    // A second close finds CONNECTION_NONE and leaves, and a nested call on the same thread sees a
    // depth above 1, so one closing does not signal twice.
    if (s->m_lConnectionState == CONNECTION_NONE || s->m_closeLock.m_depth != 1) return;
    s->StopSending();
    // Sends get up to 1000 ms to finish before the socket is closed.
    s->WaitForSendCompletion(1000);
    if (s->m_socket != INVALID_SOCKET) {
      s->CloseSocket();
      s->m_socket = INVALID_SOCKET;
    }
    bool signal = false;
    // Only a session in use owes its caller a result; a kept connection that closes while idle is
    // torn down without a signal.
    if (s->m_bInUse) {
      DWORD r = s->OnClose();
      s->m_dwFlags |= r;
      if (r && s->m_pResult && s->m_pResult->m_pfnProgress)
        s->m_pResult->m_pfnProgress(s, 0, nullptr, r, PROGRESS_PHASE_ERROR);
      s->SetInUse(0);
      signal = true;
    }
    // Not connected before the caller is woken: a session handed out again
    // right after the signal must not reuse the closed connection.
    s->m_lConnectionState = CONNECTION_NONE;
    s->m_lPauseState = PS_NORMAL;
    if (signal) Complete(s, 0);
  }

  // Counts new connections only: two requests over one kept connection leave it at 1.
  std::atomic<int> connects{0};

 private:
  DWORD RequestSteps(CSession* s) {
    if (!s->m_pResult) {
      s->m_dwFlags |= ERROR_NETWORK_NO_SESSION_RESULT;
      return s->m_dwFlags;
    }
    if (DWORD r = s->m_pResult->ResetResult()) {
      s->m_dwFlags |= r;
      return s->m_dwFlags;
    }
    if (s->m_bActivity) {
      Complete(s, ERROR_NETWORK_ALREADY_USED);
      return s->m_dwFlags;
    }
    // A kept connection skips the connect but still takes the signal below, so OnConnect queues
    // the head for it too.
    if (s->m_lConnectionState != CONNECTION_NONE) {
      s->SetInUse(1);
      ++s->m_lRequestCount;
    } else {
      URL_PARTS url = ParseUrl(s->m_strURL);
      CStringA port = url.port.IsEmpty() ? DefaultPort(url.scheme) : url.port;
      SOCKET sock = ConnectDirect(url.host, port, GetNetworkTimeouts().connectMs);
      if (sock == INVALID_SOCKET) {
        s->m_dwLastError = static_cast<DWORD>(WSAGetLastError());
        Complete(s, ERROR_NETWORK_CONNECT);
        return s->m_dwFlags;
      }
      ++connects;
      s->m_socket = sock;
      if (!CreateIoCompletionPort(reinterpret_cast<HANDLE>(sock), m_port, reinterpret_cast<ULONG_PTR>(s), 0)) {
        Complete(s, ERROR_NETWORK_CONNECT);
        closesocket(sock);
        s->m_socket = INVALID_SOCKET;
        return s->m_dwFlags;
      }
      s->m_lConnectionState = CONNECTION_CONNECTING;
      // Set before the signal is posted, since a worker may run at once and OnClose completes only
      // sessions in use.
      s->SetInUse(1);
      s->m_lRequestCount = 1;
    }
    // One byte with a null overlapped marks the connected signal; Worker tests for exactly this
    // pair.
    if (!PostQueuedCompletionStatus(m_port, 1, reinterpret_cast<ULONG_PTR>(s), nullptr)) {
      Complete(s, ERROR_NETWORK_CONNECT);
      return s->m_dwFlags;
    }
    return 0;
  }

  // Flags accumulate by OR in both session and result. The event is set last so that the woken
  // caller reads final flags and error.
  void Complete(CSession* s, DWORD flags) {
    s->m_dwFlags |= flags;
    s->m_bReserved = FALSE;
    if (!s->m_pResult) return;
    s->m_pResult->m_dwFlags |= s->m_dwFlags;
    s->m_pResult->m_dwLastError = s->m_dwLastError;
    s->m_pResult->SetCompletionEvent();
  }

  DWORD OnConnect(CSession* s) {
    s->m_bActivity = TRUE;
    s->m_lConnectionState = CONNECTION_CONNECTED;
    s->OnConnect();
    if (DWORD r = s->WSARecv()) return r;
    DWORD length = 0;
    char* head = s->BuildRequest(&length);
    DWORD r = s->m_sendInfo.AddSource(head, length, ReleaseWithDelete, SOURCE_HEAD);
    if (!r && !s->m_strUploadPath.IsEmpty()) r = s->AddFileSource(s->m_strUploadPath);
    if (r) {
      s->m_dwFlags |= r;
      return r;
    }
    s->m_lRequestState = REQUEST_HEAD_QUEUED;
    WSASetEvent(s->m_hHeadQueued);
    return 0;
  }

  DWORD OnSend(CSession* s) {
    s->m_bActivity = TRUE;
    // Adds what the finished send moved before WSASend goes on, so 300 bytes after 500 make 800.
    s->m_sendInfo.m_dwPieceSent += s->m_send.transferred;
    return s->WSASend();
  }

  DWORD OnRecv(CSession* s) {
    OrbCommon::CLockGuard guard(&s->m_tlsLock);
    s->m_bActivity = TRUE;
    s->m_dwReceived += s->m_recv.transferred;
    DWORD error = s->OnRecv();
    if (error) {
      s->m_dwFlags |= error;
      s->RequestClose();
    }
    // Both states are copied before the next receive is posted, because another worker may
    // complete that receive and change them.
    LONG connection = s->m_lConnectionState;
    LONG request = s->m_lRequestState;
    DWORD r = s->WSARecv();
    if (r) {
      s->m_dwFlags |= r;
    } else if (connection == CONNECTION_CLOSING) {
      // The receive just posted is cancelled so that it returns as ERROR_OPERATION_ABORTED, which
      // Worker passes to OnClose.
      CancelIoEx(reinterpret_cast<HANDLE>(s->m_socket), &s->m_recv.overlapped);
    } else if (request == REQUEST_COMPLETE) {
      // A response can be complete while the upload is still going out; the session is not
      // released until its sends are done.
      s->WaitForSendCompletion(INFINITE);
      s->SetInUse(0);
      Complete(s, 0);
    }
    return r;
  }

  void Worker() {
    ++m_lRunningWorkers;
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* ov = nullptr;
      BOOL ok = GetQueuedCompletionStatus(m_port, &bytes, &key, &ov, INFINITE);
      auto* s = reinterpret_cast<CSession*>(key);
      if (ok && ov) {
        // Both blocks live in the session, so the overlapped address tells a send from a receive.
        IO_BLOCK* block = ov == &s->m_send.overlapped ? &s->m_send : &s->m_recv;
        block->transferred = bytes;
        block->pending = 0;
        if (block == &s->m_send) OnSend(s);
        else if (bytes != 0 && s->m_lConnectionState != CONNECTION_CLOSING) OnRecv(s);
        else OnClose(s);
      } else if (ok) {
        if (bytes == 1) {
          if (DWORD r = OnConnect(s)) s->m_dwFlags |= r;
        }
      } else if (!ov) {
        if (GetLastError() == ERROR_ABANDONED_WAIT_0) break;
      } else {
        DWORD error = GetLastError();
        bool isSend = ov == &s->m_send.overlapped;
        (isSend ? s->m_send : s->m_recv).pending = 0;
        // Internal holds the NTSTATUS, which separates a peer's reset from other causes of
        // ERROR_NETNAME_DELETED. Without a reset, a send failing that way is ignored here, while a
        // receive forces the close.
        DWORD status = static_cast<DWORD>(ov->Internal);
        if (error == ERROR_NETNAME_DELETED && status == STATUS_CONNECTION_RESET) {
          s->m_dwLastError = error;
          s->ForceClose();
        } else if (isSend && error == ERROR_NETNAME_DELETED) {
        } else if (!isSend && error == ERROR_OPERATION_ABORTED) {
          OnClose(s);
        } else if (!isSend && error == WSAETIMEDOUT) {
          s->OnReceiveTimeout();
        } else {
          s->ForceClose();
        }
      }
    }
    --m_lRunningWorkers;
  }

  HANDLE m_port;
  std::mutex m_threadsLock;
  std::vector<std::thread> m_threads;
};

}  // namespace OrbNetworkTest
