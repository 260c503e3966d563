/*
 * Drives the overlapped sends and receives of one connection and stores the response body. Queued
 * sources are cut into pieces, encrypted on an HTTPS session, and sent one at a time; each
 * completion leads to the next piece until the queue is empty and the send event is set. Separate
 * locks guard the send queue, the receive side and the close bookkeeping. A close may come while
 * operations are outstanding, so their completion packets are counted as owed, and the session
 * counts as quiet only when these have arrived and no worker is inside it.
 */
#include "OrbNetwork/Session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "OrbCommon/PathUtil.h"
#include "OrbCommon/StringUtil.h"
#include "OrbNetwork/NetLog.h"
#include "OrbNetwork/SSL.h"
#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"

namespace OrbNetwork {

using OrbCommon::CLockGuard;
using Detail::Log;

namespace {
// Guards the whole structure: both functions copy it under the lock, so a reader gets no mix of
// old and new timeouts.
std::mutex g_timeoutsLock;
NETWORK_TIMEOUTS g_timeouts;
}  // namespace

void SetNetworkTimeouts(const NETWORK_TIMEOUTS& timeouts) {
  std::lock_guard<std::mutex> guard(g_timeoutsLock);
  g_timeouts = timeouts;
}

NETWORK_TIMEOUTS GetNetworkTimeouts() {
  std::lock_guard<std::mutex> guard(g_timeoutsLock);
  return g_timeouts;
}

// Fits only memory from ::operator new, such as the raw handshake tokens; a buffer from new[] or
// malloc needs a release function of its own.
void ReleaseWithDelete(void* data) { ::operator delete(data); }

// ---- send queue ---------------------------------------------------------------

CSendInformation::CSendInformation(CSession* owner)
    : m_pOwner(owner), m_hSendComplete(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

CSendInformation::~CSendInformation() {
  for (SEND_SOURCE* source : m_sources) Drop(source);
  m_sources.clear();
  // Signalled before the handle goes, so a thread still blocked on the event is let go.
  SetEvent(m_hSendComplete);
  CloseHandle(m_hSendComplete);
}

// The queue owns a source's file handle, and its data only when a release function was given; with
// a null one the memory stays the caller's and must outlive the send.
void CSendInformation::Drop(SEND_SOURCE* source) {
  if (source->file != INVALID_HANDLE_VALUE) CloseHandle(source->file);
  if (source->release) source->release(const_cast<char*>(source->data));
  delete source;
}

// Leaves the completion event as it is, so whoever clears the queue sets the event too, or a
// waiting sender would sleep on. The stop flags are erased as well.
void CSendInformation::Clear() {
  CLockGuard guard(&m_lock);
  for (SEND_SOURCE* source : m_sources) Drop(source);
  m_sources.clear();
  m_pCurrent = nullptr;
  m_llPosition = 0;
  m_pPiece = nullptr;
  m_dwPieceLength = m_dwPieceSent = m_dwPieceSource = 0;
  m_bStop = FALSE;
  m_bStopped = FALSE;
  m_bHeldBack = FALSE;
}

// Only a source that finds the queue empty starts a send; a later one is reached when those before
// it are done. Both callers hold m_lock and WSASend takes it again, so the lock has to be
// re-entrant. While m_bHeldBack is set, the source becomes current but nothing is sent yet.
DWORD CSendInformation::Append(SEND_SOURCE* source) {
  m_sources.push_back(source);
  if (m_sources.size() != 1) return 0;
  m_pCurrent = source;
  source->started = TRUE;
  m_llPosition = 0;
  ResetEvent(m_hSendComplete);
  if (m_bHeldBack) return 0;
  return m_pOwner->WSASend();
}

DWORD CSendInformation::AddSource(const char* data, INT64 length, RELEASE_FUNCTION release, int kind) {
  CLockGuard guard(&m_lock);
  // Raw sources pass even after a stop, so that TLS tokens such as the close-notify alert can
  // still go out.
  if (m_bStop && kind != SOURCE_RAW) return ERROR_NETWORK_SEND_STOP;
  auto* source = new SEND_SOURCE;
  source->data = data;
  source->length = length;
  source->kind = kind;
  source->release = release;
  return Append(source);
}

DWORD CSendInformation::AddSource(CString path) {
  CLockGuard guard(&m_lock);
  if (m_bStop) return ERROR_NETWORK_SEND_STOP;
  HANDLE file = CreateFileW(path.GetString(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    Log(Detail::kTagError, u"Error: ERROR_NETWORK_CREATEFILE(%d), FilePath: %s, SessionID: %d, %s in %s %d", error,
        path.GetString(), m_pOwner->GetSessionID(), NET_LOG_WHERE("OrbNetwork::CSendInformation::AddSource"));
    m_pOwner->m_dwFlags |= ERROR_NETWORK_CREATEFILE;
    m_pOwner->m_dwLastError = error;
    m_pOwner->RequestClose();
    return ERROR_NETWORK_CREATEFILE;
  }
  auto* source = new SEND_SOURCE;
  source->file = file;
  // The length is fixed here, while the file's bytes are read piece by piece later; the sharing
  // mode lets others write to the file in between, which is why StartSendLocked checks for an
  // early end.
  source->length = OrbCommon::GetFileSize(path);
  source->kind = SOURCE_BODY;
  return Append(source);
}

// ---- session ------------------------------------------------------------------

CSession::CSession(DWORD sessionId)
    : m_hHeadQueued(WSACreateEvent()), m_sendInfo(this), m_dwSessionID(sessionId) {
  NETWORK_TIMEOUTS timeouts = GetNetworkTimeouts();
  m_dwIdleReceiveTimeout = timeouts.idleReceiveMs;
  m_dwRequestTimeout = timeouts.requestMs;
  CSession::ResetSession();
  m_pResult = nullptr;
}

CSession::~CSession() {
  WSACloseEvent(m_hHeadQueued);
  delete m_pSSL;
  m_pSSL = nullptr;
  if (m_socket != INVALID_SOCKET) closesocket(m_socket);
  m_socket = INVALID_SOCKET;
  delete[] m_pFileReadBuffer;
  m_pFileReadBuffer = nullptr;
}

void CSession::SetURL(const CStringA& url) {
  // A session mostly gets the URL it had: then nothing is copied.
  const std::string_view trimmed = TrimViewA(url.View());
  if (m_strURL.View() != trimmed) m_strURL = CStringA(trimmed);
  // m_strServerUrl survives ResetSession, so setting the same URL for the next request skips the
  // parsing. The empty URL is always parsed, because two empty strings compare equal even when
  // m_server was never filled.
  if (m_strServerUrl != m_strURL || m_strServerUrl.IsEmpty()) {
    m_server = ServerOfUrl(m_strURL);
    m_strServerUrl = m_strURL;
  }
  // Worked out on every call, since ResetSession has put the no-server key in its place.
  m_serverKey = ServerKey(m_server);
}

void CSession::SetURL(const CString& url) { SetURL(CStringA(url)); }

void CSession::SetInUse(int inUse) { m_bInUse = inUse; }

DWORD CSession::OnConnect() { return 0; }

DWORD CSession::OnRecv() { return m_lRequestState == REQUEST_COMPLETE ? ERROR_NETWORK_RESPONSE_COMPLETED : 0; }

DWORD CSession::OnSend() { return 0; }

DWORD CSession::OnClose() { return 0; }

void CSession::ResetSession() {
  m_sendInfo.Clear();
  // Clear does not touch the event, and an empty queue must read as complete, or the next
  // WaitForSendCompletion would block with nothing to send.
  SetEvent(m_sendInfo.m_hSendComplete);
  m_strURL.Empty();
  static const UINT64 noServer = ServerKey(ServerOfUrl(CStringA()));
  m_serverKey = noServer;
  m_dwReceived = 0;
  m_strUploadPath.Empty();
  m_llUploadSize = 0;
  m_llUploadPosition = 0;
  WSAResetEvent(m_hHeadQueued);
  m_lRequestState = REQUEST_NOTHING_SENT;
  ChangeState(0);
  m_dwLastActivity = 0;
  m_dwFlags = 0;
  m_dwLastError = 0;
  m_bActivity = FALSE;
  // Read again for each reset, so timeouts changed by SetNetworkTimeouts reach a reused session
  // with its next request.
  NETWORK_TIMEOUTS timeouts = GetNetworkTimeouts();
  m_dwIdleReceiveTimeout = timeouts.idleReceiveMs;
  m_dwRequestTimeout = timeouts.requestMs;
  m_ullRequestStart = 0;
}

void CSession::ResetRequest() {
  ResetSession();
  m_pResult = nullptr;
}

// Holds body data back until the request head is queued, since the queue sends in order of
// arrival. The wait is cut into 100 ms steps so that a failed or stopped session is noticed even
// when the head never comes.
DWORD CSession::WaitForHead() {
  while (m_lRequestState == REQUEST_NOTHING_SENT) {
    if (WaitForSingleObject(m_hHeadQueued, 100) == WAIT_OBJECT_0) break;
    if (m_dwFlags != 0 || m_sendInfo.m_bStopped) return ERROR_NETWORK_SEND_STOP;
  }
  return 0;
}

DWORD CSession::SendFile(CString path, BOOL wait) {
  if (DWORD r = WaitForHead()) return r;
  if (DWORD r = AddFileSource(path)) return r;
  if (wait) WaitForSendCompletion(INFINITE);
  // Looked at after the wait because the event is also set when sending fails or is stopped; being
  // woken does not prove that the file went out.
  return m_sendInfo.m_bStopped ? ERROR_NETWORK_SEND_STOP : 0;
}

DWORD CSession::SendFile(CStringA path, BOOL wait) { return SendFile(CString(path), wait); }

DWORD CSession::Send(const char* data, INT64 length, RELEASE_FUNCTION release, BOOL wait) {
  if (DWORD r = WaitForHead()) return r;
  if (DWORD r = m_sendInfo.AddSource(data, length, release, SOURCE_BODY)) return r;
  if (wait) WaitForSendCompletion(INFINITE);
  return m_sendInfo.m_bStopped ? ERROR_NETWORK_SEND_STOP : 0;
}

DWORD CSession::AddFileSource(CString path) { return m_sendInfo.AddSource(path); }

// Ends sending for good: both stop flags are set before the event, so a woken waiter finds
// m_bStopped and reports the failure.
DWORD CSession::FailSending(DWORD code) {
  Log(Detail::kTagError, u"SendData Error: 0x%X, SessionID: %d, %s in %s %d", code, m_dwSessionID,
      NET_LOG_WHERE("OrbNetwork::CSession::WSASend"));
  m_dwFlags |= code;
  m_sendInfo.m_bStop = TRUE;
  m_sendInfo.m_bStopped = TRUE;
  SetEvent(m_sendInfo.m_hSendComplete);
  RequestClose();
  return code;
}

// Expects the plaintext already in the send buffer behind the header. Two lengths are kept: the
// record's size tells how much the socket must take, the plaintext's how far the source moves. If
// 1000 bytes became a 1029-byte record, 1029 would be sent and m_llPosition would grow by 1000.
bool CSession::EncryptPiece(CSSL* ssl, DWORD plaintext) {
  CSendInformation& si = m_sendInfo;
  DWORD length = plaintext;
  char* record = ssl->Encrypt(&length);
  if (!record) {
    Log(Detail::kTagError, u"SendData ReadFile Error - SessionID: %d, %s in %s %d", m_dwSessionID,
        NET_LOG_WHERE("OrbNetwork::CSession::WSASend"));
    return false;
  }
  si.m_pPiece = record;
  si.m_dwPieceLength = length;
  si.m_dwPieceSource = plaintext;
  return true;
}

DWORD CSession::WSASend() {
  CSendInformation& si = m_sendInfo;
  CLockGuard guard(&si.m_lock);
  // Goes round only while sends complete at once. After kInlineSends such rounds the completion is
  // posted to the port instead, so one fast connection does not hold its worker and the send lock
  // without end.
  for (int inlineSends = 0;; ++inlineSends) {
    bool completed = false;
    DWORD r = StartSendLocked(inlineSends < kInlineSends, &completed);
    if (!completed) return r;
  }
}

// The caller holds the send lock. A new piece is prepared only when the last one has gone out
// whole; after a partial send the first block is skipped and the rest of the same piece is sent.
DWORD CSession::StartSendLocked(bool completeInline, bool* completed) {
  CSendInformation& si = m_sendInfo;
  if (si.m_dwPieceSent >= si.m_dwPieceLength && si.m_pCurrent) {
    for (;;) {
      SEND_SOURCE* source = si.m_pCurrent;
      // Credits the piece just finished; for a source that has only now become current this adds
      // 0. With room for 16384 bytes, a 40000-byte source goes out as 16384, 16384 and 7232, and
      // the next pass finds the position at 40000 and drops it.
      si.m_llPosition += si.m_dwPieceSource;
      si.m_pPiece = nullptr;
      si.m_dwPieceLength = si.m_dwPieceSent = si.m_dwPieceSource = 0;
      Log(Detail::kTagNetwork, u"%s - SessionID: %d, SentSourceSize: %I64d / %I64d", u"OrbNetwork::CSession::WSASend",
          m_dwSessionID, si.m_llPosition, source->length);
      // A source of length 0 ends here without a piece. Data is released only at this point, after
      // the socket has taken the last of it, because plain pieces point straight into it.
      if (si.m_llPosition >= source->length) {
        if (source->file != INVALID_HANDLE_VALUE) {
          m_llUploadPosition = si.m_llPosition;
          if (m_pResult && m_pResult->m_pTransferState) m_pResult->m_pTransferState->Store(si.m_llPosition, 1, 1);
        }
        si.m_sources.pop_front();
        CSendInformation::Drop(source);
        si.m_llPosition = 0;
        if (!si.m_sources.empty()) {
          si.m_pCurrent = si.m_sources.front();
          si.m_pCurrent->started = TRUE;
          continue;
        }
        Log(Detail::kTagNetwork, u"WSASend Complete. SessionID: %d", m_dwSessionID);
        si.m_pCurrent = nullptr;
        SetEvent(si.m_hSendComplete);
        return 0;
      }
      // Leaves no piece prepared; the stop check below the loop then empties the queue.
      if (si.m_bStop && source->kind != SOURCE_RAW) break;
      INT64 remaining = source->length - si.m_llPosition;
      // Pieces other than wire bytes go out as TLS records on an HTTPS session.
      CSSL* ssl = source->kind != SOURCE_RAW ? m_pSSL : nullptr;
      DWORD room = ssl ? ssl->GetStreamSizes().cbMaximumMessage : kSendPieceSize;
      DWORD want = static_cast<DWORD>(std::min<INT64>(remaining, room));
      if (source->file == INVALID_HANDLE_VALUE) {
        if (!ssl) {
          si.m_pPiece = source->data + si.m_llPosition;
          si.m_dwPieceLength = si.m_dwPieceSource = want;
          break;
        }
        // Encryption works inside the send buffer, so the plaintext is copied to where the
        // record's payload belongs, just behind the header.
        std::memcpy(ssl->GetSendBuffer() + ssl->GetStreamSizes().cbHeader, source->data + si.m_llPosition, want);
        if (!EncryptPiece(ssl, want)) return FailSending(ERROR_NETWORK_SSL_ENCRYPT);
        break;
      }
      m_llUploadPosition = si.m_llPosition;
      if (m_pResult && m_pResult->m_pTransferState) m_pResult->m_pTransferState->Store(si.m_llPosition, 0, 1);
      char* target;
      if (ssl) {
        target = ssl->GetSendBuffer() + ssl->GetStreamSizes().cbHeader;
      } else {
        if (!m_pFileReadBuffer) m_pFileReadBuffer = new char[kSendPieceSize];
        target = m_pFileReadBuffer;
      }
      DWORD got = 0;
      // A read may give fewer bytes than wanted; the piece is then only that long, and the next
      // pass reads on from there.
      if (!ReadFile(source->file, target, want, &got, nullptr)) {
        m_dwLastError = GetLastError();
        Log(Detail::kTagError, u"SendData ReadFile Error(%d) - SessionID: %d, %s in %s %d", m_dwLastError,
            m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CSession::WSASend"));
        return FailSending(ERROR_NETWORK_READFILE);
      }
      if (got == 0) {
        // The file is shorter than when it was queued: the declared length
        // can no longer be sent.
        m_dwLastError = ERROR_HANDLE_EOF;
        Log(Detail::kTagError, u"SendData ReadFile Error(%d) - SessionID: %d, %s in %s %d", m_dwLastError,
            m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CSession::WSASend"));
        return FailSending(ERROR_NETWORK_READFILE);
      }
      if (ssl) {
        if (!EncryptPiece(ssl, got)) return FailSending(ERROR_NETWORK_SSL_ENCRYPT);
        break;
      }
      si.m_pPiece = m_pFileReadBuffer;
      si.m_dwPieceLength = si.m_dwPieceSource = got;
      break;
    }
  }
  if (!si.m_pCurrent) return 0;
  if (si.m_bStop && si.m_pCurrent->kind != SOURCE_RAW) {
    Log(Detail::kTagError, u"SendData Stop. SessionID: %d, %s in %s %d", m_dwSessionID,
        NET_LOG_WHERE("OrbNetwork::CSession::WSASend"));
    m_dwFlags |= ERROR_NETWORK_SEND_STOP;
    si.Clear();
    // Clear has just reset both flags. They are set again so that later body sources are refused
    // and waiting senders learn of the stop.
    si.m_bStop = TRUE;
    si.m_bStopped = TRUE;
    SetEvent(si.m_hSendComplete);
    return ERROR_NETWORK_SEND_STOP;
  }
  // One send is outstanding at a time, as there is a single send block; the completion of that
  // send leads to the next.
  if (m_send.pending) return 0;
  // ForceClose sets this flag before it takes the send lock. So either the flag is seen here and
  // nothing starts, or the close gets the lock later and finds the pending mark to write off.
  if (m_dwFlags & ERROR_NETWORK_FORCE_CLOSE) return ERROR_NETWORK_FORCE_CLOSE;  // closed meanwhile
  std::memset(&m_send.overlapped, 0, sizeof(m_send.overlapped));
  // Marked before the call, because another worker may handle the packet before ::WSASend has
  // returned.
  m_send.pending = 1;
  m_send.transferred = 0;
  m_send.pointer = const_cast<char*>(si.m_pPiece + si.m_dwPieceSent);
  m_send.buffer.buf = m_send.pointer;
  m_send.buffer.len = si.m_dwPieceLength - si.m_dwPieceSent;
  DWORD sent = 0;
  const bool atOnce = ::WSASend(m_socket, &m_send.buffer, 1, &sent, 0, &m_send.overlapped, nullptr) == 0;
  if (!atOnce) {
    int error = WSAGetLastError();
    if (error != WSA_IO_PENDING) {
      // No packet follows; a close that wrote the send off meanwhile is owed none.
      if (!m_send.pending.exchange(0)) PayOwedPacket();
      Log(Detail::ErrorOrWarnTag(), u"WSASend Error: %d - SessionID: %d, %s in %s %d", error, m_dwSessionID,
          NET_LOG_WHERE("OrbNetwork::CSession::WSASend"));
      m_dwLastError = static_cast<DWORD>(error);
      return ForceClose();
    }
  }
  Log(Detail::kTagNetwork, u"WSASend SessionID: %d", m_dwSessionID);
  if (!atOnce || !m_bInlineCompletions) return 0;  // its packet follows
  if (!completeInline) return PostSendCompletion(sent);
  // Taken at once and no packet follows: completed here, as a packet would
  // be (flag and count in one step under the send lock).
  if (!m_send.pending.exchange(0)) {
    // Written off by a close meanwhile, which counted on a packet.
    PayOwedPacket();
    return 0;
  }
  si.m_dwPieceSent += sent;
  m_bActivity = TRUE;
  *completed = true;
  return 0;
}

// Posts the packet the port did not send by itself, with the same overlapped block, so the normal
// completion path takes over. If posting fails, no packet will come, and the pending mark is taken
// back or the owed packet paid.
DWORD CSession::PostSendCompletion(DWORD sent) {
  if (m_pManager && m_pManager->PostCompletion(this, sent, &m_send.overlapped)) return 0;
  if (!m_send.pending.exchange(0)) PayOwedPacket();
  m_dwLastError = GetLastError();
  return ForceClose();
}

void CSession::ApplyReceiveTimeout() {
  const SOCKET socket = m_socket;
  if (socket == INVALID_SOCKET) return;
  ULONGLONG now = GetTickCount64();
  bool requestRunning = m_bInUse && m_lRequestState != REQUEST_COMPLETE;
  // The request's clock starts with the first call made while it runs, and ResetSession sets it
  // back to 0 for the next one.
  if (requestRunning && m_ullRequestStart == 0) m_ullRequestStart = now;
  DWORD limit = m_dwIdleReceiveTimeout;
  if (requestRunning && m_dwRequestTimeout) {
    ULONGLONG end = m_ullRequestStart + m_dwRequestTimeout;
    // An overdue request gets 1 ms, since a socket timeout of 0 means no limit. With an idle limit
    // of 30000 and a request limit of 60000, a request that has run for 45000 ms has 15000 left,
    // which is the smaller and is used.
    DWORD left = now >= end ? 1 : static_cast<DWORD>(std::min<ULONGLONG>(end - now, 0xFFFFFFFEull));
    if (limit == 0 || left < limit) limit = left;
  }
  // Handle values are never reused: another socket is always told. A
  // pending operation's deadline starts again from the call, so it is told
  // even the same value.
  const bool known = socket == m_timeoutSocket;
  if (!known || limit != m_dwGivenReceiveTimeout || m_recv.pending) {
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
    m_dwGivenReceiveTimeout = limit;
  }
  // A send that makes no progress for as long ends the connection too.
  DWORD sendLimit = m_dwIdleReceiveTimeout;
  if (!known || sendLimit != m_dwGivenSendTimeout || m_send.pending) {
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit), sizeof(sendLimit));
    m_dwGivenSendTimeout = sendLimit;
  }
  m_timeoutSocket = socket;
}

DWORD CSession::WSARecv() {
  CLockGuard guard(&m_recvLock);
  // A paused session posts nothing, but PS_PENDING records that a receive was asked for, and
  // ChangeState(0) makes up for it.
  if (m_lPauseState != PS_NORMAL) {
    if (m_lPauseState == PS_WSB_PENDING) {
      Log(Detail::kTagPending, u"Change from PS_WSB_PENDING to PS_PENDING, SessionID: %d", m_dwSessionID);
      m_lPauseState = PS_PENDING;
    }
    return 0;
  }
  // Comes before the pending check, so that a call made while a receive is outstanding still
  // renews its deadline.
  ApplyReceiveTimeout();
  if (m_recv.pending) return 0;
  std::memset(&m_recv.overlapped, 0, sizeof(m_recv.overlapped));
  m_recv.pending = 1;
  m_recv.transferred = 0;
  if (m_pSSL && m_pSSL->IsOpen()) {
    // Each receive's ciphertext is handed to the TLS engine before the next.
    m_recv.pointer = m_pSSL->GetCiphertextBuffer();
    m_recv.buffer.len = m_pSSL->GetCiphertextRoom();
  } else {
    // Bytes that are not TLS records gather in the receive buffer: with 1000 bytes held, the next
    // receive lands at offset 1000 and the room shrinks by as much.
    m_recv.pointer = m_receiveBuffer + m_dwReceived;
    m_recv.buffer.len = kReceiveBufferSize - m_dwReceived;
  }
  m_recv.buffer.buf = m_recv.pointer;
  Log(Detail::kTagNetwork, u"WSARecv SessionID: %d", m_dwSessionID);
  DWORD flags = 0;
  DWORD received = 0;
  if (::WSARecv(m_socket, &m_recv.buffer, 1, &received, &flags, &m_recv.overlapped, nullptr) == SOCKET_ERROR) {
    int error = WSAGetLastError();
    if (error != WSA_IO_PENDING) {
      // No packet follows; a close that wrote the receive off meanwhile is owed none.
      if (!m_recv.pending.exchange(0)) PayOwedPacket();
      Log(Detail::ErrorOrWarnTag(), u"WSARecv Error: %d - SessionID: %d, %s in %s %d", error, m_dwSessionID,
          NET_LOG_WHERE("OrbNetwork::CSession::WSARecv"));
      m_dwLastError = static_cast<DWORD>(error);
      return ForceClose();
    }
    return 0;
  }
  // A receive that completed at once goes through the port all the same:
  // its handler posts the next receive, which must not nest in this one.
  if (m_bInlineCompletions && !(m_pManager && m_pManager->PostCompletion(this, received, &m_recv.overlapped))) {
    if (!m_recv.pending.exchange(0)) PayOwedPacket();
    m_dwLastError = GetLastError();
    return ForceClose();
  }
  return 0;
}

// Pausing does not cancel a receive already posted; it only keeps the next one from starting. On
// resuming, a receive is posted only from PS_PENDING, where one was skipped; in PS_WSB_PENDING
// none was. WSARecv takes m_recvLock again, so this lock has to be re-entrant too.
void CSession::ChangeState(int pause) {
  CLockGuard guard(&m_recvLock);
  if (pause) {
    if (m_lPauseState == PS_NORMAL) {
      Log(Detail::kTagPending, u"Change from PS_NORMAL to PS_WSB_PENDING, SessionID: %d", m_dwSessionID);
      m_lPauseState = PS_WSB_PENDING;
    }
    return;
  }
  if (m_lPauseState == PS_WSB_PENDING) {
    Log(Detail::kTagPending, u"Change from PS_WSB_PENDING to PS_NORMAL, SessionID: %d", m_dwSessionID);
    m_lPauseState = PS_NORMAL;
  } else if (m_lPauseState == PS_PENDING) {
    Log(Detail::kTagPending, u"Change from PS_PENDING to PS_NORMAL, SessionID: %d", m_dwSessionID);
    m_lPauseState = PS_NORMAL;
    WSARecv();
  }
}

// Answers 1 when the event was set in time, and 0 on a timeout or a connection already
// force-closed. The event is also set by a failure, so callers check m_bStopped.
int CSession::WaitForSendCompletion(DWORD milliseconds) {
  HANDLE done = m_sendInfo.m_hSendComplete;
  if (m_dwFlags & ERROR_NETWORK_FORCE_CLOSE) {
    SetEvent(done);
    return 0;
  }
  if (m_pManager) {
    LONG waiting = ++m_pManager->m_lWaitingSenders;
    // When as many threads wait as there are workers, perhaps none is left to take the very
    // completion being waited for. With 4 workers, the fourth waiter starts an extra one, unless
    // its own send is already done.
    if (waiting == m_pManager->m_lRunningWorkers && WaitForSingleObject(done, 0) != WAIT_OBJECT_0) {
      Log(Detail::kTagNetwork, u"IOCPThread Increase. SessionID: %d", m_dwSessionID);
      if (!m_pManager->StartExtraWorker()) {
        Log(Detail::kTagError, u"_beginthreadex Error(%d) - SessionID: %d, %s in %s %d", GetLastError(),
            m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CSession::WaitForSendCompletion"));
      }
    }
  }
  DWORD r = WaitForSingleObject(done, milliseconds);
  if (m_pManager) --m_pManager->m_lWaitingSenders;
  if (r == WAIT_OBJECT_0) return 1;
  // Set although the queue may not be empty, so that other threads waiting on it give up as well.
  SetEvent(done);
  return 0;
}

// Only raises the flag: the piece in flight is left alone, and StartSendLocked acts on it when it
// is next called.
void CSession::StopSending() {
  CLockGuard guard(&m_sendInfo.m_lock);
  if (!m_sendInfo.m_bStop) m_sendInfo.m_bStop = TRUE;
}

// The exchange lets one caller alone move the session to CONNECTION_CLOSING; when it fails, state
// holds the current value and the loop tests it again. The socket is not closed here.
void CSession::RequestClose() {
  Log(Detail::kTagNetwork, u"%s - SessionID: %d, ConnectionState: %d", u"OrbNetwork::CSession::RequestClose",
      m_dwSessionID, m_lConnectionState.load());
  LONG state = m_lConnectionState;
  while (state == CONNECTION_CONNECTING || state == CONNECTION_CONNECTED) {
    if (m_lConnectionState.compare_exchange_weak(state, CONNECTION_CLOSING)) {
      // Lifts a pause first: in PS_PENDING no receive may be outstanding, and resuming posts one
      // for the cancel below to end.
      ChangeState(0);
      CancelIoEx(reinterpret_cast<HANDLE>(m_socket.load()), &m_recv.overlapped);
      return;
    }
  }
}

DWORD CSession::ForceClose() {
  Log(Detail::kTagNetwork, u"ForceClose SessionID: %d", m_dwSessionID);
  // fetch_or answers the earlier flags, so only the first caller goes on to write off operations
  // and call OnClose; later ones return at once.
  if (m_dwFlags.fetch_or(ERROR_NETWORK_FORCE_CLOSE) & ERROR_NETWORK_FORCE_CLOSE) return ERROR_NETWORK_FORCE_CLOSE;
  {
    // Another worker may be starting a send (WSASend fills the send block
    // under this lock); once the flag is set it starts none.
    CLockGuard guard(&m_sendInfo.m_lock);
    WriteOffPendingOperations();
    for (IO_BLOCK* block : {&m_send, &m_recv}) {
      std::memset(&block->overlapped, 0, sizeof(block->overlapped));
      block->buffer = WSABUF{0, nullptr};
      block->pointer = nullptr;
      block->transferred = 0;
    }
  }
  if (m_pSSL) m_pSSL->MarkClosed();
  if (m_pManager) m_pManager->OnClose(this);
  return ERROR_NETWORK_FORCE_CLOSE;
}

// Whoever turns a pending flag from 1 to 0 settles that operation. When a close wins, the packet
// is still on its way and is counted as owed; the side that later finds the flag at 0 calls
// PayOwedPacket. With a send and a receive written off the count is 2, and the second payment
// wakes the waiters.
void CSession::WriteOffPendingOperations() {
  for (IO_BLOCK* block : {&m_send, &m_recv}) {
    if (block->pending.exchange(0)) {
      std::lock_guard<std::mutex> guard(m_owedLock);
      ++m_lOwedPackets;
    }
  }
}

// Both notify under the lock: a waiter that sees the session closed may
// free it as soon as it has the lock again.
void CSession::PayOwedPacket() {
  std::lock_guard<std::mutex> guard(m_owedLock);
  if (m_lOwedPackets > 0 && --m_lOwedPackets == 0) m_closedOrPaid.notify_all();
}

void CSession::NoteClosed() {
  std::lock_guard<std::mutex> guard(m_owedLock);
  m_bClosing = FALSE;
  m_closedOrPaid.notify_all();
}

bool CSession::WaitForOwedPackets(DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(m_owedLock);
  return m_closedOrPaid.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_lOwedPackets == 0; });
}

// The condition is tested at the start, on a notification and when time runs out, so a change of
// m_lConnectionState alone wakes nobody; it has to be made before NoteClosed. False means the time
// ran out and the session must not be freed yet.
bool CSession::WaitUntilClosed(DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(m_owedLock);
  return m_closedOrPaid.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] {
    return m_lOwedPackets == 0 && m_lConnectionState == CONNECTION_NONE && !m_bClosing && m_lDispatching == 0;
  });
}

// The same test as in WaitUntilClosed, without waiting; the two must stay alike.
bool CSession::IsQuiet() {
  std::lock_guard<std::mutex> guard(m_owedLock);
  return m_lOwedPackets == 0 && m_lConnectionState == CONNECTION_NONE && !m_bClosing && m_lDispatching == 0;
}

// Keeps the session from counting as closed while a worker is inside it. Each call needs its
// LeaveDispatch, after which the worker must not touch the session, since a waiter may free it.
void CSession::EnterDispatch() {
  std::lock_guard<std::mutex> guard(m_owedLock);
  ++m_lDispatching;
}

// Notifies under the lock, as NoteClosed: this is the worker's last touch.
void CSession::LeaveDispatch() {
  std::lock_guard<std::mutex> guard(m_owedLock);
  if (--m_lDispatching == 0) m_closedOrPaid.notify_all();
}

int CSession::CloseSocket() {
  CLockGuard guard(&m_tlsLock);
  if (m_pSSL) {
    m_pSSL->Shutdown();
    // Gives the close-notify alert up to a second to leave; after a force close the wait returns
    // at once.
    WaitForSendCompletion(1000);
  }
  // Closed before the buffers go: a piece still in flight points into them.
  WriteOffPendingOperations();
  int r = closesocket(m_socket);
  // Saved because the deletes below may change the thread's last error, which the caller reads
  // together with the result.
  int error = WSAGetLastError();
  delete m_pSSL;
  m_pSSL = nullptr;
  delete[] m_pFileReadBuffer;
  m_pFileReadBuffer = nullptr;
  WSASetLastError(error);
  return r;
}

DWORD CSession::OnTimeout(BOOL send) {
  Log(Detail::ErrorOrWarnTag(), send ? u"Send Timeout - SessionID: %d, %s in %s %d" : u"Receive Timeout - SessionID: %d, %s in %s %d",
      m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CSession::OnTimeout"));
  // A send and a receive may time out together: only the first, before
  // the close hands the caller its error, writes it.
  if (!(m_dwFlags.fetch_or(ERROR_NETWORK_TIMEOUT) & (ERROR_NETWORK_TIMEOUT | ERROR_NETWORK_FORCE_CLOSE)))
    m_dwLastError = WSAETIMEDOUT;
  return ForceClose();
}

// Passes one part of the body to the progress callback, to memory or to a file, in that order of
// choice, and answers 0 when it could not be stored. Parts must come in order, as m_llBodyLength
// is both the total so far and the offset of the next part.
int CSession::CompletePart(const char* data, DWORD length, BOOL final) {
  CHTTPSessionResult* r = m_pResult;
  if (final) Log(Detail::kTagNetwork, u"SessionID: %d - Response is completed!", m_dwSessionID);
  if (!r) return final ? 1 : 0;
  if (r->m_pfnProgress) {
    if (final) m_dwLastActivity = GetTickCount();
    // The callback gets the offset before this part: parts of 100 and 50 bytes are reported at 0
    // and 100.
    r->m_pfnProgress(this, r->m_llBodyLength, data, length, final ? PROGRESS_PHASE_COMPLETE : PROGRESS_PHASE_DATA);
    r->m_llBodyLength += length;
    return 1;
  }
  if (r->m_hFile == INVALID_HANDLE_VALUE) {
    INT64 total = r->m_llBodyLength + length;
    // A caller's buffer is never written past its capacity.
    if (total > r->m_llMaxBodySize || (r->m_bCallerBuffer && total > r->m_llCapacity)) {
      r->m_llBodyLength = 0;
      // Only a buffer the result still owns is freed; one given by the caller or already taken
      // from the result is left alone.
      if (!r->m_bCallerBuffer && !r->m_bBufferTaken) {
        std::free(r->m_pBody);
        r->m_pBody = nullptr;
        r->m_llCapacity = 0;
      }
      Log(Detail::kTagError, u"ERROR_NETWORK_MEMORY_SIZE_OVER Size: %I64d - SessionID: %d, %s in %s %d", total,
          m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CSession::CompletePart"));
      return 0;
    }
    if (total > r->m_llCapacity && !r->m_bCallerBuffer && r->m_pBody) {
      // Doubles until the total fits: from 4096, a total of 10000 leads over 8192 to 16384.
      // Starting from at least 1 keeps a capacity of 0 from looping forever. If realloc fails, the
      // old block stays valid in m_pBody.
      INT64 capacity = std::max<INT64>(r->m_llCapacity, 1);
      while (capacity < total) capacity *= 2;
      char* grown = static_cast<char*>(std::realloc(r->m_pBody, static_cast<size_t>(capacity)));
      if (!grown) {
        Log(Detail::kTagError, u"ERROR_NETWORK_MEMORY_SIZE_OVER Size: %I64d - SessionID: %d, %s in %s %d", total,
            m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CSession::CompletePart"));
        return 0;
      }
      r->m_pBody = grown;
      r->m_llCapacity = capacity;
    }
    if (length > 0 && !r->m_pBody) {
      Log(Detail::kTagError, u"ERROR_NETWORK_MEMORY_SIZE_OVER Size: %I64d - SessionID: %d, %s in %s %d", total,
          m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CSession::CompletePart"));
      return 0;
    }
    if (length > 0) std::memcpy(r->m_pBody + r->m_llBodyLength, data, length);
    r->m_llBodyLength = total;
    if (final) {
      // The terminator is written only when a byte is left. A body that fills its buffer exactly
      // has none, so readers must go by m_llBodyLength.
      if (r->m_pBody && r->m_llBodyLength < r->m_llCapacity) r->m_pBody[r->m_llBodyLength] = '\0';
      m_dwLastActivity = GetTickCount();
    }
    return 1;
  }
  if (length > 0) {
    DWORD written = 0;
    // A short write counts as a failure too, as the rest of the part would be missing from the
    // file.
    if (!WriteFile(r->m_hFile, data, length, &written, nullptr) || written != length) {
      Log(Detail::kTagError, u"WriteFile Error(%d) - SessionID: %d, %s in %s %d", GetLastError(), m_dwSessionID,
          NET_LOG_WHERE("OrbNetwork::CSession::CompletePart"));
      return 0;
    }
  }
  r->m_llBodyLength += length;
  if (r->m_pTransferState) r->m_pTransferState->Store(r->m_llBodyLength, final ? 1 : 0, 0);
  if (final) {
    CloseHandle(r->m_hFile);
    // Marks the file as done, so the handle is not closed twice. A failed write returns earlier
    // and leaves the handle open in the result.
    r->m_hFile = INVALID_HANDLE_VALUE;
    m_dwLastActivity = GetTickCount();
  }
  return 1;
}

}  // namespace OrbNetwork
