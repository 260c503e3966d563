#include "pipe/OrbPipeServer.h"

#include <algorithm>
#include <cstring>

#include "OrbCommon/LegacyLog.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/Event.h"
#include "Platform/Win32/Error.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace OrbPipe {
namespace {

constexpr DWORD kPipeBufferSize = 16384;
// Stop's longest wait for a packet a destroyed session is owed.
constexpr DWORD kOwedPacketWaitMs = 5000;

// Both records of a session point back to it.
OverlappedSession* SessionOf(OVERLAPPED* overlapped) { return static_cast<OverlappedSession*>(overlapped->u.Pointer); }
LPOVERLAPPED ReadToken(OverlappedSession* session) { return &session->m_overlapped; }
LPOVERLAPPED WriteToken(OverlappedSession* session) { return &session->m_writeOverlapped; }

void InitRecord(OVERLAPPED& record, OverlappedSession* session) {
  std::memset(&record, 0, sizeof record);
  record.u.Pointer = session;
  record.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

}  // namespace

OverlappedSession::OverlappedSession() {
  InitRecord(m_overlapped, this);
  InitRecord(m_writeOverlapped, this);
  std::memset(m_readBuffer, 0, sizeof m_readBuffer);
}

OverlappedSession::~OverlappedSession() {
  for (OVERLAPPED* record : {&m_overlapped, &m_writeOverlapped}) {
    if (record->hEvent) CloseHandle(record->hEvent);
  }
}

OrbPipeServer::OrbPipeServer()
    : m_port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0)),
      m_listenRetry([this] { PostQueuedCompletionStatus(m_port, 0, kKeyListen, nullptr); }) {
  if (!m_port) m_lastErrorText = u"Create io completion port for iocp env fail";
}

OrbPipeServer::~OrbPipeServer() {
  Stop();
  if (m_port) CloseHandle(m_port);
}

UINT32 OrbPipeServer::Start(std::u16string name, PipeServerCallback callback, PipeClientFilter filter,
                            std::shared_ptr<OrbSecurity::IOrbEnDecrypter> enDecrypter) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pipePath = CString(u"\\\\.\\pipe\\") + CString(name.c_str());
  }
  m_callback = std::move(callback);
  if (filter)
    m_check = [filter](const PipeClientIdentity& client) { return filter(client.imagePath); };
  m_enDecrypter = enDecrypter;
  const unsigned threads = 2 * std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) m_workers.emplace_back([this] { Worker(); });
  HANDLE probe = CreateFileW(m_pipePath.GetString(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return ERROR_PIPE_SERVER_EXISTS;
  }
  // The first instance is made here, so that a name that cannot be served
  // is told to the caller; the others come up on the workers.
  if (const DWORD error = Listen(false); error != 0) {
    m_lastErrorText = u"First pipe instance fail";
    return error;
  }
  UINT16 posted = 1;
  for (UINT16 i = 1; i < m_listeningCount; ++i)
    if (PostQueuedCompletionStatus(m_port, 0, kKeyListen, nullptr)) ++posted;
  if (posted == m_listeningCount) return 0;
  if (posted == 0) {
    m_lastErrorText = u"First post queued completion status fail all";
    return ERROR_PIPE_LISTEN_POST_FAILED_ALL;
  }
  m_lastErrorText = u"First post queued completion status fail";
  return ERROR_PIPE_LISTEN_POST_FAILED_SOME;
}

std::size_t OrbPipeServer::SessionCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sessions.size();
}

// Under the session's lock: a packet naming the session that a worker will take.
void OrbPipeServer::PostSession(OverlappedSession* session, ULONG_PTR key) {
  if (PostQueuedCompletionStatus(m_port, 0, key, ReadToken(session))) AddRefLocked(session);
}

// One reference let go; the last one of a destroyed session frees it.
void OrbPipeServer::Release(OverlappedSession* session) {
  bool free;
  {
    std::lock_guard<std::mutex> guard(session->m_lock);
    free = --session->m_refs <= 0 && session->m_destroyed;
  }
  if (!free) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dying.remove(session);
  }
  delete session;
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
      Listen(true);
      continue;
    }
    if (!overlapped) continue;
    // The packet's reference is this worker's until it is done.
    OverlappedSession* session = SessionOf(overlapped);
    const bool write = overlapped == WriteToken(session);
    bool live;
    INT32 state;
    {
      std::lock_guard<std::mutex> guard(session->m_lock);
      live = !session->m_destroyed;
      state = session->m_state;
      // The client went away under a read or write; other failures leave
      // the session waiting for Stop.
      if (live && !ok && error == ERROR_BROKEN_PIPE) PostSession(session, kKeyRemove);
    }
    if (live && ok) {
      if (key == kKeyRemove) {
        Destroy(session);
      } else if (write) {
        Written(session);
      } else if (state == OverlappedSession::kConnecting) {
        Connected(session);
      } else if (state == OverlappedSession::kReading) {
        Pump(session, bytes);
      }
    }
    Release(session);
  }
}

DWORD OrbPipeServer::Listen(bool replaceFailed) {
  auto* session = new OverlappedSession;
  CString path;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    path = m_pipePath;
  }
  if (path.IsEmpty()) {
    delete session;
    return ERROR_INVALID_HANDLE;
  }
  // Authenticated local users may connect; the platform refuses peers of
  // another user on per-user pipes.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  session->m_pipe = CreateNamedPipeW(path.GetString(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                     kPipeBufferSize, kPipeBufferSize, 0, &attributes);
  DWORD error = session->m_pipe == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  session->m_received.SetMaxFrameLength(m_maxFrameLength);
  if (!error && !CreateIoCompletionPort(session->m_pipe, m_port, kKeySession, 0)) error = GetLastError();
  // Reads and writes that complete at once are handled by the thread that
  // started them, without a packet.
  if (!error && !SetFileCompletionNotificationModes(session->m_pipe, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS))
    error = GetLastError();
  if (!error) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_sessions.push_back(session);
    }
    std::lock_guard<std::mutex> guard(session->m_lock);
    session->m_state = OverlappedSession::kConnecting;
    error = ConnectNamedPipe(session->m_pipe, ReadToken(session)) ? ERROR_PIPE_CONNECTED : GetLastError();
    if (error == ERROR_PIPE_CONNECTED || error == ERROR_IO_PENDING) {
      if (error == ERROR_PIPE_CONNECTED) PostSession(session, kKeySession);
      else AddRefLocked(session);
      if (replaceFailed) m_listenRetry.Succeeded();
      return 0;
    }
  }
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(CString(u"Error"), CString(u"OrbPipe error in initial command (%d)"), static_cast<int>(error));
  // A replacement instance after a pause (a lasting failure such as every
  // instance taken must not keep a worker busy), unless the name went to
  // another process.
  if (replaceFailed && error != ERROR_ACCESS_DENIED) m_listenRetry.Failed();
  if (session->m_pipe == INVALID_HANDLE_VALUE) session->m_pipe = nullptr;
  Destroy(session);
  return error;
}

// A client came: a new instance listens for the next, the client is checked
// (outside every lock: the filter is the owner's code) and reading begins.
void OrbPipeServer::Connected(OverlappedSession* session) {
  // The replacement listens before this session can end: were it only
  // posted, a worker could end every taken instance first, and with no
  // instance left the name would vanish and clients find no pipe.
  Listen(true);
  if (!CheckClient(session)) {
    std::lock_guard<std::mutex> guard(session->m_lock);
    PostSession(session, kKeyRemove);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(session->m_lock);
    if (session->m_destroyed) return;
    session->m_state = OverlappedSession::kReadyToRead;
  }
  Pump(session, 0);
}

bool OrbPipeServer::CheckClient(OverlappedSession* session) {
  if (!m_check && !m_sessionCheck) return true;
  PipeClientIdentity client;
  if (!GetNamedPipeClientProcessId(session->m_pipe, &client.pid)) return false;
  if (!Platform::GetNamedPipeClientUserId(session->m_pipe, &client.uid)) return false;
  // The program as it was when the client connected.
  std::u16string image;
  if (!Platform::GetNamedPipeClientImagePath(session->m_pipe, image)) return false;
  client.imagePath = CString(image.c_str());
  client.pipe = session->m_pipe;
  if (m_check && !m_check(client)) return false;
  std::lock_guard<std::mutex> guard(session->m_lock);
  session->m_client = client;
  return true;
}

bool OrbPipeServer::AdmitIntroductionLocked(OverlappedSession* session, std::unique_lock<std::mutex>& guard,
                                            const std::u16string& name) {
  if (!m_sessionCheck) return true;
  const PipeClientIdentity client = session->m_client;
  // The check is the owner's code: it runs without the session's lock.
  guard.unlock();
  const bool admitted = m_sessionCheck(client, name);
  if (!admitted)
    OrbLogger(u"OrbPipe").Warn("Refused pipe client: pid {}, uid {}, program {}, name {}", client.pid, client.uid,
                               client.imagePath.View(), std::u16string_view(name));
  guard.lock();
  return admitted;
}

void OrbPipeServer::Pump(OverlappedSession* session, DWORD bytes) {
  for (;;) {
    if (bytes > 0) {
      std::unique_lock<std::mutex> guard(session->m_lock);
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
        if (cut != FrameBuffer::Cut::kFrame || session->m_destroyed) break;
        if (header.kind == kFrameKindData) {
          if (m_sessionCheck && !session->m_introduced) {
            // Nothing reaches the callback before an admitted introduction.
            PostSession(session, kKeyRemove);
            return;
          }
          if (m_callback) {
            OpenedPayload opened = OpenPayload(header, payload, m_enDecrypter.get());
            // The frame's bytes are the session's: the callback gets a copy
            // while the lock is let go.
            std::vector<BYTE> plain(opened.bytes.begin(), opened.bytes.end());
            const std::u16string name = session->m_name;
            session->m_answerEnciphered = header.encrypted == 1;
            session->m_received.PopFront();
            if (opened.ok) {
              guard.unlock();
              m_callback(header.command, name, session, plain);
              guard.lock();
            }
            continue;
          }
        } else if (header.kind == kFrameKindHello) {
          std::u16string name;
          bool named = false;
          if (header.encrypted == 1 && m_enDecrypter) {
            OpenedPayload opened = OpenPayload(header, payload, m_enDecrypter.get());
            name = SessionNameFromPayload(opened.bytes);
            named = true;
          } else if (header.encrypted == 0) {
            name = SessionNameFromPayload(payload);
            named = true;
          }
          if (m_sessionCheck && named) {
            // Only the first introduction counts: a second one ends the session.
            if (session->m_introduced) {
              PostSession(session, kKeyRemove);
              return;
            }
            session->m_received.PopFront();
            const bool admitted = AdmitIntroductionLocked(session, guard, name);
            if (!admitted || session->m_destroyed) {
              if (!session->m_destroyed) PostSession(session, kKeyRemove);
              return;
            }
            session->m_introduced = true;
            session->m_name = std::move(name);
            continue;
          }
          if (named) session->m_name = std::move(name);
        }
        session->m_received.PopFront();
      }
    }
    // The next read.
    std::lock_guard<std::mutex> guard(session->m_lock);
    if (session->m_destroyed) return;
    session->m_state = OverlappedSession::kReading;
    DWORD read = 0;
    if (ReadFile(session->m_pipe, session->m_readBuffer, sizeof session->m_readBuffer, &read, ReadToken(session))) {
      // Done at once, without a packet: handled here.
      bytes = read;
      if (read == 0) {
        PostSession(session, kKeyRemove);
        return;
      }
      continue;
    }
    if (GetLastError() == ERROR_IO_PENDING) AddRefLocked(session);
    else PostSession(session, kKeyRemove);
    return;
  }
}

// A reply was written: the next waiting one follows.
void OrbPipeServer::Written(OverlappedSession* session) {
  std::lock_guard<std::mutex> guard(session->m_lock);
  session->m_writing.clear();
  if (!session->m_destroyed && !WriteNextLocked(session)) PostSession(session, kKeyRemove);
}

bool OrbPipeServer::WriteNextLocked(OverlappedSession* session) {
  while (session->m_writing.empty() && !session->m_queuedWrites.empty()) {
    session->m_writing = std::move(session->m_queuedWrites.front());
    session->m_queuedWrites.pop_front();
    session->m_queuedBytes -= session->m_writing.size();
    DWORD written = 0;
    if (WriteFile(session->m_pipe, session->m_writing.data(), static_cast<DWORD>(session->m_writing.size()), &written,
                  WriteToken(session))) {
      session->m_writing.clear();  // done at once, no packet comes
      continue;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
      session->m_writing.clear();
      return false;
    }
    AddRefLocked(session);
  }
  return true;
}

UINT32 OrbPipeServer::Send(OverlappedSession* session, const BYTE* data, UINT32 length, UINT32 command) {
  if (!session) return ERROR_PIPE_NO_SESSION;
  std::lock_guard<std::mutex> guard(session->m_lock);
  if (session->m_destroyed) return ERROR_PIPE_NOT_CONNECTED;
  // The reply is enciphered like the frame it answers.
  const bool encrypted = session->m_answerEnciphered;
  std::vector<BYTE> frame = BuildFrame(data, length, kFrameKindData, command, CurrentTimeMs(),
                                       encrypted ? m_enDecrypter.get() : nullptr, encrypted);
  if (!session->m_writing.empty()) {
    // One write at a time: this reply follows the one in flight, unless
    // the client lets too many pile up.
    if (session->m_queuedWrites.size() >= kMaxQueuedReplies ||
        session->m_queuedBytes + frame.size() > kMaxQueuedReplyBytes) {
      PostSession(session, kKeyRemove);
      return ERROR_PIPE_NOT_CONNECTED;
    }
    session->m_queuedBytes += frame.size();
    session->m_queuedWrites.push_back(std::move(frame));
    return ERROR_IO_PENDING;
  }
  session->m_writing = std::move(frame);
  DWORD written = 0;
  if (WriteFile(session->m_pipe, session->m_writing.data(), static_cast<DWORD>(session->m_writing.size()), &written,
                WriteToken(session))) {
    session->m_writing.clear();
    return 0;
  }
  const UINT32 error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    AddRefLocked(session);
    return error;
  }
  session->m_writing.clear();
  return error;
}

// Closing the pipe completes what is pending on it; the session is freed
// once no packet names it and no worker is inside it. Nothing is flushed:
// what was written sits with the client already.
void OrbPipeServer::Destroy(OverlappedSession* session) {
  {
    // On the dying list before it is marked: the last Release takes it off.
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.remove(session);
    if (std::find(m_dying.begin(), m_dying.end(), session) == m_dying.end()) m_dying.push_back(session);
  }
  HANDLE pipe;
  bool free;
  {
    std::lock_guard<std::mutex> guard(session->m_lock);
    if (session->m_destroyed) return;
    session->m_destroyed = true;
    pipe = session->m_pipe;
    session->m_pipe = nullptr;
    session->m_queuedWrites.clear();
    session->m_queuedBytes = 0;
    free = session->m_refs <= 0;
  }
  if (pipe && pipe != INVALID_HANDLE_VALUE) {
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
  if (!free) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dying.remove(session);
  }
  delete session;
}

// With the workers ended: takes every queued packet, and waits for those
// that destroyed sessions are still owed (closing their pipes cancelled
// their operations, which complete right after), so that no session is
// freed while its operation completes.
void OrbPipeServer::Drain() {
  for (;;) {
    bool owed;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      owed = !m_dying.empty();
    }
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    if (!GetQueuedCompletionStatus(m_port, &bytes, &key, &overlapped, owed ? kOwedPacketWaitMs : 0) && !overlapped)
      return;
    if (overlapped && key != kKeyListen && key != kKeyQuit) Release(SessionOf(overlapped));
  }
}

UINT32 OrbPipeServer::Stop() {
  for (std::size_t i = 0; i < m_workers.size(); ++i) PostQueuedCompletionStatus(m_port, 0, kKeyQuit, nullptr);
  for (auto& worker : m_workers) worker.join();
  m_workers.clear();
  // No worker tells it of a failure any more; what it still posts is drained.
  m_listenRetry.Stop();
  m_callback = nullptr;
  for (;;) {
    OverlappedSession* session;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_sessions.empty()) break;
      session = m_sessions.front();
    }
    Destroy(session);
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pipePath.Empty();
  }
  // Sessions whose packet did not come stay dying: the packet frees them
  // when it does.
  if (m_port) Drain();
  return 0;
}

}  // namespace OrbPipe
