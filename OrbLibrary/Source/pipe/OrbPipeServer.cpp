#include "pipe/OrbPipeServer.h"

#include <algorithm>
#include <cstring>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/Event.h"
#include "Platform/Win32/Error.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace OrbPipe {
namespace {

constexpr DWORD kPipeBufferSize = 16384;

OverlappedSession* SessionOf(OVERLAPPED* overlapped) { return reinterpret_cast<OverlappedSession*>(overlapped); }
LPOVERLAPPED TokenOf(OverlappedSession* session) { return &session->m_overlapped; }


}  // namespace

OverlappedSession::OverlappedSession() {
  std::memset(&m_overlapped, 0, sizeof m_overlapped);
  std::memset(m_readBuffer, 0, sizeof m_readBuffer);
  m_overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

OverlappedSession::~OverlappedSession() = default;

OrbPipeServer::OrbPipeServer() : m_port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0)) {
  if (!m_port) m_lastErrorText = u"Create io completion port for iocp env fail";
}

OrbPipeServer::~OrbPipeServer() {
  Stop();
  if (m_port) CloseHandle(m_port);
}

UINT32 OrbPipeServer::Start(std::u16string name, PipeServerCallback callback, PipeClientFilter filter,
                            std::shared_ptr<OrbSecurity::IOrbEnDecrypter> enDecrypter) {
  const unsigned threads = 2 * std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) m_workers.emplace_back([this] { Worker(); });
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_pipePath = CString(u"\\\\.\\pipe\\") + CString(name.c_str());
    m_callback = std::move(callback);
    m_filter = filter;
    m_enDecrypter = enDecrypter;
  }
  HANDLE probe = CreateFileW(m_pipePath.GetString(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return ERROR_PIPE_SERVER_EXISTS;
  }
  UINT16 posted = 0;
  for (UINT16 i = 0; i < m_listeningCount; ++i)
    if (PostQueuedCompletionStatus(m_port, 0, kKeyListen, nullptr)) ++posted;
  if (posted == m_listeningCount) return 0;
  if (posted == 0) {
    m_lastErrorText = u"First post queued completion status fail all";
    return ERROR_PIPE_LISTEN_POST_FAILED_ALL;
  }
  m_lastErrorText = u"First post queued completion status fail";
  return ERROR_PIPE_LISTEN_POST_FAILED_SOME;
}

// Under the server lock: a packet naming the session that a worker will take.
void OrbPipeServer::PostSession(OverlappedSession* session, ULONG_PTR key) {
  if (PostQueuedCompletionStatus(m_port, 0, key, TokenOf(session))) ++session->m_outstanding;
}

// Under the server lock: one packet naming the session was taken. False
// when the session is gone (and freed once nothing names it any more).
void OrbPipeServer::Release(OverlappedSession* session) {
  --session->m_outstanding;
  if (session->m_destroyed && session->m_outstanding <= 0) {
    m_dying.remove(session);
    delete session;
  }
}

void OrbPipeServer::Worker() {
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    const BOOL ok = GetQueuedCompletionStatus(m_port, &bytes, &key, &overlapped, INFINITE);
    const DWORD error = ok ? 0 : GetLastError();
    if (!ok && !overlapped) {
      if (error == ERROR_ABANDONED_WAIT_0 || error == ERROR_INVALID_HANDLE) return;
      continue;
    }
    if (key == kKeyQuit) return;
    if (key == kKeyListen) {
      Listen();
      continue;
    }
    if (!overlapped) continue;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    OverlappedSession* session = SessionOf(overlapped);
    const bool live = !session->m_destroyed;
    Release(session);
    if (!live) continue;
    if (!ok) {
      // The client went away under a read or write; other failures leave
      // the session waiting for Stop.
      if (error == ERROR_BROKEN_PIPE) PostSession(session, kKeyRemove);
      continue;
    }
    if (key == kKeySession) {
      if (session->m_state == OverlappedSession::kReading) HandleRead(session, bytes);
      else if (session->m_state == OverlappedSession::kWriting) HandleWritten(session);
      Drive(session);
    } else if (key == kKeyRemove) {
      Destroy(session);
    }
  }
}

void OrbPipeServer::Listen() {
  auto* session = new OverlappedSession;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_pipePath.IsEmpty()) {
    delete session;
    return;
  }
  // Authenticated local users may connect; the platform refuses peers of
  // another user on per-user pipes.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  session->m_pipe = CreateNamedPipeW(m_pipePath.GetString(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                     kPipeBufferSize, kPipeBufferSize, 0, &attributes);
  DWORD error = session->m_pipe == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (!error && !CreateIoCompletionPort(session->m_pipe, m_port, kKeySession, 0)) error = GetLastError();
  // Reads and writes that complete at once are handled by the worker that
  // started them, without a packet.
  if (!error && !SetFileCompletionNotificationModes(session->m_pipe, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS))
    error = GetLastError();
  if (!error) {
    m_sessions.push_back(session);
    session->m_state = OverlappedSession::kConnecting;
    error = ConnectNamedPipe(session->m_pipe, TokenOf(session)) ? ERROR_PIPE_CONNECTED : GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      PostSession(session, kKeySession);
      return;
    }
    if (error == ERROR_IO_PENDING) {
      ++session->m_outstanding;
      return;
    }
  }
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(CString(u"Error"), CString(u"OrbPipe error in initial command (%d)"), static_cast<int>(error));
  // A replacement instance, unless the name went to another process.
  if (error != ERROR_ACCESS_DENIED) PostQueuedCompletionStatus(m_port, 0, kKeyListen, nullptr);
  if (session->m_pipe == INVALID_HANDLE_VALUE) session->m_pipe = nullptr;
  m_sessions.remove(session);
  Destroy(session);
}

// Under the server lock.
void OrbPipeServer::Drive(OverlappedSession* session) {
  if (session->m_state == OverlappedSession::kConnecting) {
    PostQueuedCompletionStatus(m_port, 0, kKeyListen, nullptr);
    if (!CheckClient(session)) {
      PostSession(session, kKeyRemove);
      return;
    }
    session->m_state = OverlappedSession::kReadyToRead;
  }
  // A read that completes at once brings no packet: its bytes are handled here.
  while (session->m_state == OverlappedSession::kReadyToRead) {
    session->m_state = OverlappedSession::kReading;
    DWORD read = 0;
    if (ReadFile(session->m_pipe, session->m_readBuffer, sizeof session->m_readBuffer, &read, TokenOf(session))) {
      HandleRead(session, read);
      continue;
    }
    if (GetLastError() == ERROR_IO_PENDING) ++session->m_outstanding;
    else PostSession(session, kKeyRemove);
  }
}

bool OrbPipeServer::CheckClient(OverlappedSession* session) {
  if (!m_filter) return true;
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(session->m_pipe, &pid)) return false;
  // The program as it was when the client connected.
  std::u16string image;
  if (!Platform::GetNamedPipeClientImagePath(session->m_pipe, image)) return false;
  return m_filter(CString(image.c_str()));
}

// Under the server lock; leaves the session ReadyToRead when the next read
// is due (Drive starts it).
void OrbPipeServer::HandleRead(OverlappedSession* session, DWORD bytes) {
  if (bytes == 0) return;
  session->m_received.Append(session->m_readBuffer, bytes);
  for (;;) {
    PipeFrameHeader header;
    std::span<const BYTE> payload;
    const FrameBuffer::Cut cut = session->m_received.Front(header, payload);
    if (cut == FrameBuffer::Cut::kTooLong) {
      // A peer announcing such a frame is dropped.
      PostSession(session, kKeyRemove);
      return;
    }
    if (cut != FrameBuffer::Cut::kFrame) break;
    if (header.kind == kFrameKindData) {
      if (m_callback) {
        OpenedPayload opened = OpenPayload(header, payload, m_enDecrypter.get());
        if (opened.ok) m_callback(header.command, session->m_name, session, opened.bytes);
      }
    } else if (header.kind == kFrameKindHello) {
      if (header.encrypted == 1 && m_enDecrypter) {
        OpenedPayload opened = OpenPayload(header, payload, m_enDecrypter.get());
        session->m_name = SessionNameFromPayload(opened.bytes);
      } else if (header.encrypted == 0) {
        session->m_name = SessionNameFromPayload(payload);
      }
    }
    session->m_received.PopFront();
  }
  if (session->m_writePending) {
    session->m_writePending = 0;  // the last write's completion starts the next read
    return;
  }
  session->m_state = OverlappedSession::kReadyToRead;
}

// Under the server lock; like HandleRead for the next read.
void OrbPipeServer::HandleWritten(OverlappedSession* session) {
  session->m_writing.clear();
  while (!session->m_queuedWrites.empty()) {
    session->m_writing = std::move(session->m_queuedWrites.front());
    session->m_queuedWrites.pop_front();
    const UINT32 error = StartWriteLocked(session);
    if (error == ERROR_IO_PENDING) return;
    session->m_writing.clear();
    if (error != 0) {
      PostSession(session, kKeyRemove);
      return;
    }
  }
  session->m_state = OverlappedSession::kReadyToRead;
}

// Under the server lock: 0 (written at once, no completion comes),
// ERROR_IO_PENDING (a completion will come) or the error. Leaves the state
// Writing.
UINT32 OrbPipeServer::StartWriteLocked(OverlappedSession* session) {
  session->m_state = OverlappedSession::kWriting;
  DWORD written = 0;
  const BOOL ok = WriteFile(session->m_pipe, session->m_writing.data(), static_cast<DWORD>(session->m_writing.size()),
                            &written, TokenOf(session));
  const UINT32 result = ok ? 0 : GetLastError();
  if (result == ERROR_IO_PENDING) ++session->m_outstanding;
  return result;
}

UINT32 OrbPipeServer::Send(OverlappedSession* session, const BYTE* data, UINT32 length, UINT32 command) {
  if (!session) return ERROR_PIPE_NO_SESSION;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (session->m_destroyed) return ERROR_PIPE_NOT_CONNECTED;
  // The reply is enciphered like the frame it answers.
  PipeFrameHeader answered;
  std::span<const BYTE> payload;
  const bool encrypted =
      session->m_received.Front(answered, payload) == FrameBuffer::Cut::kFrame && answered.encrypted == 1;
  std::vector<BYTE> frame = BuildFrame(data, length, kFrameKindData, command, CurrentTimeMs(),
                                       encrypted ? m_enDecrypter.get() : nullptr, encrypted);
  if (session->m_state == OverlappedSession::kWriting) {
    // One operation at a time on the session: this reply follows the one in flight.
    session->m_queuedWrites.push_back(std::move(frame));
    return ERROR_IO_PENDING;
  }
  const INT32 prior = session->m_state;
  session->m_writing = std::move(frame);
  const UINT32 error = StartWriteLocked(session);
  if (error == ERROR_IO_PENDING) {
    session->m_writePending = 1;
    return error;
  }
  // Written at once, or failed: the session goes on as before the reply.
  session->m_writing.clear();
  session->m_state = prior;
  return error;
}

// Under the server lock. Closing the pipe completes what is pending on it;
// the session is freed once no queued packet names it.
void OrbPipeServer::Destroy(OverlappedSession* session) {
  m_sessions.remove(session);
  if (session->m_destroyed) return;
  session->m_destroyed = true;
  if (session->m_pipe && session->m_pipe != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(session->m_pipe);
    DisconnectNamedPipe(session->m_pipe);
    CloseHandle(session->m_pipe);
  }
  session->m_pipe = nullptr;
  if (session->m_overlapped.hEvent) CloseHandle(session->m_overlapped.hEvent);
  session->m_overlapped.hEvent = nullptr;
  session->m_writing.clear();
  session->m_queuedWrites.clear();
  if (session->m_outstanding <= 0) delete session;
  else m_dying.push_back(session);
}

// With the workers ended: takes every queued packet.
void OrbPipeServer::Drain() {
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    if (!GetQueuedCompletionStatus(m_port, &bytes, &key, &overlapped, 0) && !overlapped) return;
    if (overlapped && key != kKeyListen && key != kKeyQuit) Release(SessionOf(overlapped));
  }
}

UINT32 OrbPipeServer::Stop() {
  for (std::size_t i = 0; i < m_workers.size(); ++i) PostQueuedCompletionStatus(m_port, 0, kKeyQuit, nullptr);
  for (auto& worker : m_workers) worker.join();
  m_workers.clear();
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_callback = nullptr;
  while (!m_sessions.empty()) Destroy(m_sessions.front());
  m_pipePath.Empty();
  if (m_port) Drain();
  // Nothing can name them any more.
  for (OverlappedSession* session : m_dying) delete session;
  m_dying.clear();
  return 0;
}

}  // namespace OrbPipe
