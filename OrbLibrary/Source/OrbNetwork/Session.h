// One client connection of the asynchronous HTTP engine with the request it
// carries: socket, 64 KiB receive buffer, send queue of request head, memory
// pieces and files, receive back-pressure, orderly and forced close.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>

#include "OrbNetwork/NetworkFlags.h"
#include "OrbCommon/LockObject.h"
#include "OrbNetwork/SessionResult.h"
#include "OrbNetwork/Url.h"
#include "Platform/MFC/CString.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {

class CSession;
class CSSL;

// Called with the data pointer once a queued piece has been sent or dropped.
using RELEASE_FUNCTION = void (*)(void* data);

enum SOURCE_KIND : int {
  SOURCE_RAW = 0,   // wire bytes (TLS tokens): never encrypted, accepted after a stop
  SOURCE_HEAD = 1,  // the request head
  SOURCE_BODY = 2,
};

enum PAUSE_STATE : LONG { PS_NORMAL = 0, PS_WSB_PENDING = 1, PS_PENDING = 2 };

enum CONNECTION_STATE : LONG {
  CONNECTION_NONE = 0,
  CONNECTION_CONNECTING = 1,
  CONNECTION_CONNECTED = 2,
  CONNECTION_CLOSING = 3,
};

enum REQUEST_STATE : LONG { REQUEST_NOTHING_SENT = 0, REQUEST_HEAD_QUEUED = 1, REQUEST_COMPLETE = 2 };

constexpr DWORD kReceiveBufferSize = 65536;
constexpr DWORD kSendPieceSize = 32768;

// Time limits of a request, in milliseconds (0 = none): the connection
// attempt, the time without a byte moving either way (a pending receive or
// send that long without progress), and the whole request from its first
// receive. A request that outruns one is closed with ERROR_NETWORK_TIMEOUT
// and ERROR_NETWORK_FORCE_CLOSE.
struct NETWORK_TIMEOUTS {
  DWORD connectMs = 60000;
  DWORD idleReceiveMs = 300000;
  DWORD requestMs = 86400000;
};
// The process-wide defaults each session takes at its reset.
void SetNetworkTimeouts(const NETWORK_TIMEOUTS& timeouts);
NETWORK_TIMEOUTS GetNetworkTimeouts();

// What a session needs from the engine that drives it (the network
// manager): the close processing and the worker count for pool growth.
class ISessionHost {
 public:
  virtual ~ISessionHost() = default;
  // The close processing of the connection, on the calling thread.
  virtual void OnClose(CSession* session) = 0;
  // Starts one more completion worker; FALSE when that failed.
  virtual BOOL StartExtraWorker() = 0;
  // Queues the completion of an operation of the session's socket that
  // completed within its call; FALSE when it could not be queued.
  virtual BOOL PostCompletion(CSession* session, DWORD bytes, OVERLAPPED* overlapped) = 0;

  std::atomic<LONG> m_lRunningWorkers{0};
  std::atomic<LONG> m_lWaitingSenders{0};
};

// One overlapped operation of the session, as the workers see it.
struct IO_BLOCK {
  OVERLAPPED overlapped;
  WSABUF buffer;
  char* pointer;
  DWORD transferred;
  std::atomic<DWORD> pending;
};

struct SEND_SOURCE {
  HANDLE file = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE for memory
  const char* data = nullptr;
  INT64 length = 0;
  BOOL started = FALSE;
  int kind = SOURCE_BODY;
  RELEASE_FUNCTION release = nullptr;
};

class CSendInformation {
 public:
  explicit CSendInformation(CSession* owner);
  ~CSendInformation();
  CSendInformation(const CSendInformation&) = delete;
  CSendInformation& operator=(const CSendInformation&) = delete;

  // 0, or ERROR_NETWORK_SEND_STOP for a source other than raw after a stop
  // (the source is then neither queued nor released).
  DWORD AddSource(const char* data, INT64 length, RELEASE_FUNCTION release, int kind);
  // 0, ERROR_NETWORK_SEND_STOP, or ERROR_NETWORK_CREATEFILE.
  DWORD AddSource(CString path);
  // Drops every source and clears the queue state and both stop flags.
  void Clear();

  CSession* m_pOwner;
  OrbCommon::CLockObject m_lock{CString()};
  BOOL m_bStop = FALSE;
  BOOL m_bStopped = FALSE;
  // Sources are queued without starting the send (set and cleared under
  // m_lock; the one who clears it starts the send).
  BOOL m_bHeldBack = FALSE;
  const char* m_pPiece = nullptr;
  DWORD m_dwPieceLength = 0;
  DWORD m_dwPieceSent = 0;
  DWORD m_dwPieceSource = 0;  // source bytes the piece covers
  std::list<SEND_SOURCE*> m_sources;
  SEND_SOURCE* m_pCurrent = nullptr;
  INT64 m_llPosition = 0;
  HANDLE m_hSendComplete;

 private:
  DWORD Append(SEND_SOURCE* source);
  static void Drop(SEND_SOURCE* source);
  friend class CSession;
};

class CSession {
 public:
  explicit CSession(DWORD sessionId);
  virtual ~CSession();
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  virtual DWORD SendFile(CString path, BOOL wait);
  virtual DWORD SendFile(CStringA path, BOOL wait);
  virtual DWORD Send(const char* data, INT64 length, RELEASE_FUNCTION release, BOOL wait);
  // The request head (and in-memory body) in a buffer from operator new[].
  virtual char* BuildRequest(DWORD* length) = 0;
  virtual void ResetSession();
  virtual void ResetRequest();
  virtual void SetInUse(int inUse);
  virtual DWORD OnConnect();
  virtual DWORD OnRecv();
  virtual DWORD OnSend();
  virtual DWORD OnClose();

  void SetURL(const CStringA& url);
  void SetURL(const CString& url);
  DWORD GetSessionID() const { return m_dwSessionID; }

  DWORD AddFileSource(CString path);
  // Continues sending: posts the next piece when none is in flight. With
  // m_bInlineCompletions, pieces the socket takes at once are completed
  // here, a few in a row, before the rest goes through the port.
  DWORD WSASend();
  // Posts the next receive unless one is pending or receiving is paused.
  DWORD WSARecv();
  // 1 pauses receiving after the receive in flight, 0 resumes.
  void ChangeState(int pause);
  // 1 when the send queue drained within `milliseconds`.
  int WaitForSendCompletion(DWORD milliseconds);
  void StopSending();
  void RequestClose();
  DWORD ForceClose();
  // Under the TLS lock: the TLS shutdown (its close-notify given up to 1000
  // ms to leave), then the socket is closed and the TLS context and file
  // read buffer are freed.
  int CloseSocket();
  // Operations still posted on the socket are written off: their packets
  // will be ignored (m_lOwedPackets counts them).
  void WriteOffPendingOperations();
  // A written-off packet was taken off the port.
  void PayOwedPacket();
  // Until no written-off packet is owed any more; false at the time-out.
  bool WaitForOwedPackets(DWORD milliseconds);
  // Until the connection is closed, nothing is owed and no worker runs a
  // packet of the session; false at the time-out.
  bool WaitUntilClosed(DWORD milliseconds);
  // True when the session may be freed: closed, nothing owed, no worker in it.
  bool IsQuiet();
  // A worker runs a packet of the session: a destroying pool stop keeps the
  // session alive until the worker has left every call into it.
  void EnterDispatch();
  void LeaveDispatch();
  // The close processing is over (ConnectionState none); the close's last
  // touch of the session.
  void NoteClosed();
  // Stores one body piece in the result, or ends the body (final).
  int CompletePart(const char* data, DWORD length, BOOL final);
  // The pending receive ran into the idle or whole-request time-out, or the
  // pending send into the idle one.
  DWORD OnTimeout(BOOL send);

  CSSL* m_pSSL = nullptr;
  CStringA m_strURL;
  // The server m_strURL names, and the URL it was worked out from: noted by
  // SetURL and by the pool's choice, each while the session is theirs.
  CStringA m_strServerUrl;
  URL_SERVER m_server;
  char m_receiveBuffer[kReceiveBufferSize];
  DWORD m_dwReceived = 0;
  CString m_strUploadPath;
  INT64 m_llUploadSize = 0;
  INT64 m_llUploadPosition = 0;
  HANDLE m_hHeadQueued;
  CSendInformation m_sendInfo;
  CHTTPSessionResult* m_pResult = nullptr;
  DWORD m_dwSessionID;
  // Written by the close processing while RequestClose may read it.
  std::atomic<SOCKET> m_socket{INVALID_SOCKET};
  // The socket queues no packet for an operation that completes within its
  // call (set with the connection, before its first operation).
  BOOL m_bInlineCompletions = FALSE;
  IO_BLOCK m_send{};
  IO_BLOCK m_recv{};
  char* m_pFileReadBuffer = nullptr;
  OrbCommon::CLockObject m_recvLock{CString()};
  std::atomic<LONG> m_lPauseState{PS_NORMAL};
  // What the pool's choice reads of every session, on a cache line of its
  // own: the locks and counters a request writes all the time are elsewhere.
  alignas(64) std::atomic<BOOL> m_bHeld{FALSE};
  std::atomic<BOOL> m_bReserved{FALSE};
  std::atomic<BOOL> m_bInUse{FALSE};
  std::atomic<DWORD> m_dwLastActivity{0};
  std::atomic<LONG> m_lConnectionState{CONNECTION_NONE};
  // ServerKey of m_strURL's server, for the choice's look without the lock.
  std::atomic<UINT64> m_serverKey{0};
  alignas(64) std::atomic<LONG> m_lRequestState{REQUEST_NOTHING_SENT};
  OrbCommon::CLockObject m_tlsLock{CString()};
  OrbCommon::CLockObject m_closeLock{CString()};
  std::atomic<DWORD> m_dwFlags{0};
  DWORD m_dwLastError = 0;
  LONG m_lRequestCount = 0;
  std::atomic<BOOL> m_bActivity{FALSE};
  ISessionHost* m_pManager = nullptr;
  // The request's result has a progress callback: its packets are left to
  // the manager's workers (a caller helping the port while it waits for its
  // own result may hold locks the callback must not run under).
  std::atomic<bool> m_bProgressCallback{false};
  // Completion packets of a closed connection not yet taken off the port
  // (changed under m_owedLock, which m_closedOrPaid waits with).
  std::atomic<LONG> m_lOwedPackets{0};
  std::mutex m_owedLock;
  std::condition_variable m_closedOrPaid;
  // The close processing runs (set by it, cleared by NoteClosed).
  std::atomic<BOOL> m_bClosing{FALSE};
  // Workers inside Dispatch for this session (changed under m_owedLock).
  LONG m_lDispatching = 0;
  // Time limits of the current request (from the process-wide defaults at
  // every reset) and the tick at which its first receive was posted.
  DWORD m_dwIdleReceiveTimeout;
  DWORD m_dwRequestTimeout;
  ULONGLONG m_ullRequestStart = 0;

 protected:
  // Blocks until the request head is queued; ERROR_NETWORK_SEND_STOP when the
  // request failed or stopped sending first.
  DWORD WaitForHead();

 private:
  DWORD FailSending(DWORD code);
  // Encrypts `plaintext` bytes written after the TLS send buffer's header
  // into the next piece; false when encryption failed.
  bool EncryptPiece(CSSL* ssl, DWORD plaintext);
  void ApplyReceiveTimeout();
  // The time-outs ApplyReceiveTimeout last gave the socket named (under
  // m_recvLock): the same again is not given while no operation of that
  // kind is pending, as it would change nothing.
  SOCKET m_timeoutSocket = INVALID_SOCKET;
  DWORD m_dwGivenReceiveTimeout = 0;
  DWORD m_dwGivenSendTimeout = 0;
  // Pieces a WSASend call completes in a row before the rest goes through
  // the port (a fast peer would otherwise hold the send lock for a whole
  // upload).
  static constexpr int kInlineSends = 8;
  // One step of WSASend under the send lock: the next piece, and its send
  // started. *completed when the socket took it at once and it was completed
  // here (only with `completeInline`; else its completion is queued).
  DWORD StartSendLocked(bool completeInline, bool* completed);
  // Queues the completion of a send the socket took at once.
  DWORD PostSendCompletion(DWORD sent);
};

// Release function for buffers from ::operator new (request heads, chunk
// lines).
void ReleaseWithDelete(void* data);

}  // namespace OrbNetwork
