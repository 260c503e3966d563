// A pipe server for any number of local clients on a completion port with a
// pool of workers: a few instances keep listening, each connecting client's
// program is checked by the owner's filter, and every data frame reaches the
// owner's callback with the session through which the owner answers.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"
#include "pipe/ListenRetry.h"
#include "pipe/PipeFrame.h"

namespace OrbSecurity {
class IOrbEnDecrypter;
}

namespace OrbPipe {

constexpr UINT32 ERROR_PIPE_SERVER_EXISTS = 16005;
constexpr UINT32 ERROR_PIPE_LISTEN_POST_FAILED_ALL = 16006;
constexpr UINT32 ERROR_PIPE_LISTEN_POST_FAILED_SOME = 16007;
constexpr UINT32 ERROR_PIPE_NO_SESSION = 16008;

class OverlappedSession;

// (command, session name, session, payload); view and span valid during the call.
using PipeServerCallback =
    std::function<void(UINT32 command, std::u16string_view sessionName, OverlappedSession* session, std::span<const BYTE> payload)>;
// The full path of the connecting client's program; true accepts it.
using PipeClientFilter = std::function<bool(CString imagePath)>;
// The connecting client as the system saw it when it connected: its
// process, user and program (the program's full path).
struct PipeClientIdentity {
  ULONG pid = 0;
  ULONG uid = 0;
  CString imagePath;
  // The client's pipe, for checks of the program it ran when it connected
  // (Platform::OpenNamedPipeClientImage).
  HANDLE pipe = nullptr;
};
// True accepts the client.
using PipeClientCheck = std::function<bool(const PipeClientIdentity& client)>;
// True admits the client under the name of its introduction frame.
using PipeSessionCheck = std::function<bool(const PipeClientIdentity& client, std::u16string_view name)>;

// Replies a session may have waiting behind the one being written; a
// client that lets more pile up (it does not read them) is dropped.
constexpr std::size_t kMaxQueuedReplies = 64;
constexpr std::size_t kMaxQueuedReplyBytes = 4u << 20;

class OverlappedSession {
 public:
  enum State : INT32 { kConnecting = 1, kReadyToRead = 2, kReading = 3, kWriting = 4 };

  OverlappedSession();
  ~OverlappedSession();
  OverlappedSession(const OverlappedSession&) = delete;
  OverlappedSession& operator=(const OverlappedSession&) = delete;

  // The connection and the reads; first: the session is its own completion
  // token. Replies are written with a record of their own, so that reading
  // goes on while a reply waits for the client.
  OVERLAPPED m_overlapped;
  OVERLAPPED m_writeOverlapped;
  HANDLE m_pipe = nullptr;
  BYTE m_readBuffer[4096];
  INT32 m_state = kConnecting;  // of the read side
  FrameBuffer m_received;
  std::u16string m_name;
  // Who connected, kept for the check of its introduction.
  PipeClientIdentity m_client;
  bool m_introduced = false;

  // Guards what follows and the fields above, so that sessions never wait
  // for one another. The frames of one read reach the callback one at a
  // time, outside the lock, before the next read starts.
  std::mutex m_lock;
  // Whether the frame being handed over came enciphered (its reply does).
  bool m_answerEnciphered = false;
  // The reply being written, and those waiting for it.
  std::vector<BYTE> m_writing;
  std::deque<std::vector<BYTE>> m_queuedWrites;
  std::size_t m_queuedBytes = 0;
  // Packets that will still name this session and workers inside it; a
  // destroyed session is freed when the last of them lets go.
  int m_refs = 0;
  bool m_destroyed = false;
};

class OrbPipeServer {
 public:
  OrbPipeServer();
  ~OrbPipeServer();
  OrbPipeServer(const OrbPipeServer&) = delete;
  OrbPipeServer& operator=(const OrbPipeServer&) = delete;

  // 0, or 16005 (the name is served already), 16006 or 16007, or the
  // Win32 error with which the first instance could not be made (the name
  // cannot be served). A filter given here replaces a check set before.
  UINT32 Start(std::u16string name, PipeServerCallback callback, PipeClientFilter filter,
               std::shared_ptr<OrbSecurity::IOrbEnDecrypter> enDecrypter);
  // Admits clients by their whole identity instead of their program alone;
  // call before Start (and give Start no filter).
  void SetClientCheck(PipeClientCheck check) { m_check = std::move(check); }
  // Admits clients by their identity and the name they introduce
  // themselves with, together; call before Start. A refused client is
  // dropped (logged once, WARN "OrbPipe") before any of its frames reaches
  // the callback; so is a client that sends data before its introduction
  // or introduces itself a second time.
  void SetSessionCheck(PipeSessionCheck check) { m_sessionCheck = std::move(check); }
  // This server's cap on a frame's payload (below the process-wide one); a
  // client announcing a longer frame is dropped. Call before Start.
  void SetMaxFrameLength(UINT32 bytes) { m_maxFrameLength = bytes; }
  // Answers the frame being handled (call it from the callback): 0
  // (written), ERROR_IO_PENDING (in flight or queued behind the reply in
  // flight), 16008, ERROR_PIPE_NOT_CONNECTED (the client is gone or was
  // dropped for not reading its replies), or the write error.
  UINT32 Send(OverlappedSession* session, const BYTE* data, UINT32 length, UINT32 command);
  UINT32 Stop();

  const std::u16string& LastErrorText() const { return m_lastErrorText; }
  // Sessions connected or listening, for tests and diagnostics.
  std::size_t SessionCount();
  // Replacement instances: told of each attempt, and retrying the failed.
  ListenRetry& ListenRetries() { return m_listenRetry; }

 private:
  enum Key : ULONG_PTR { kKeyListen = 1, kKeySession = 2, kKeyRemove = 3, kKeyQuit = 4 };

  void Worker();
  // Puts up one listening instance: 0 or the error. A failed instance is
  // replaced when `replaceFailed` says so.
  DWORD Listen(bool replaceFailed);
  void Connected(OverlappedSession* session);
  // Hands the bytes of a finished read (and of reads that finish at once)
  // to the callback, then starts the next read.
  void Pump(OverlappedSession* session, DWORD bytes);
  void Written(OverlappedSession* session);
  bool CheckClient(OverlappedSession* session);
  // Under the session's lock: whether the introduction frame's name is
  // admitted (logs a refusal).
  bool AdmitIntroductionLocked(OverlappedSession* session, std::unique_lock<std::mutex>& guard,
                               const std::u16string& name);
  // Under the session's lock: writes the next waiting reply; false when
  // that failed.
  bool WriteNextLocked(OverlappedSession* session);
  void Destroy(OverlappedSession* session);
  // Under the session's lock: one more packet or pending operation names it.
  static void AddRefLocked(OverlappedSession* session) { ++session->m_refs; }
  void Release(OverlappedSession* session);
  void PostSession(OverlappedSession* session, ULONG_PTR key);
  void Drain();

  HANDLE m_port;
  CString m_pipePath;
  // Set by Start before the first packet and cleared by Stop after the
  // workers ended: the workers read them without a lock.
  PipeServerCallback m_callback;
  PipeClientCheck m_check;
  PipeSessionCheck m_sessionCheck;
  UINT32 m_maxFrameLength = 0;
  std::shared_ptr<OrbSecurity::IOrbEnDecrypter> m_enDecrypter;
  // The server lock guards the two lists only; it is never held across a
  // session's lock, the callback, the filter or a pipe operation.
  std::mutex m_lock;
  std::list<OverlappedSession*> m_sessions;
  std::list<OverlappedSession*> m_dying;  // destroyed, packets still queued
  std::vector<std::thread> m_workers;     // plain workers: no thread semantics beyond join
  std::u16string m_lastErrorText;
  UINT16 m_listeningCount = 5;
  // A replacement that failed is put up again after a pause, not at once.
  ListenRetry m_listenRetry;
};

}  // namespace OrbPipe
