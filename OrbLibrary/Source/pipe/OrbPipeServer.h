// A pipe server for any number of local clients on a completion port with a
// pool of workers: a few instances keep listening, each connecting client's
// program is checked by the owner's filter, and every data frame reaches the
// owner's callback with the session through which the owner answers.
#pragma once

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

class OverlappedSession {
 public:
  enum State : INT32 { kConnecting = 1, kReadyToRead = 2, kReading = 3, kWriting = 4 };

  OverlappedSession();
  ~OverlappedSession();
  OverlappedSession(const OverlappedSession&) = delete;
  OverlappedSession& operator=(const OverlappedSession&) = delete;

  OVERLAPPED m_overlapped;  // first: the session is its own completion token
  HANDLE m_pipe = nullptr;
  BYTE m_readBuffer[4096];
  INT32 m_state = kConnecting;
  UINT8 m_writePending = 0;
  FrameBuffer m_received;
  std::u16string m_name;
  // The frame being written, and replies waiting for it to finish.
  std::vector<BYTE> m_writing;
  std::deque<std::vector<BYTE>> m_queuedWrites;
  // Completion packets that will still name this session; a destroyed
  // session is freed when the last of them has been taken from the port.
  int m_outstanding = 0;
  bool m_destroyed = false;
};

class OrbPipeServer {
 public:
  OrbPipeServer();
  ~OrbPipeServer();
  OrbPipeServer(const OrbPipeServer&) = delete;
  OrbPipeServer& operator=(const OrbPipeServer&) = delete;

  // 0, or 16005 (the name is served already), 16006 or 16007.
  UINT32 Start(std::u16string name, PipeServerCallback callback, PipeClientFilter filter,
               std::shared_ptr<OrbSecurity::IOrbEnDecrypter> enDecrypter);
  // Answers the frame being handled: 0 (written), ERROR_IO_PENDING (in
  // flight or queued behind the reply in flight), 16008, or the write error.
  UINT32 Send(OverlappedSession* session, const BYTE* data, UINT32 length, UINT32 command);
  UINT32 Stop();

  const std::u16string& LastErrorText() const { return m_lastErrorText; }

 private:
  enum Key : ULONG_PTR { kKeyListen = 1, kKeySession = 2, kKeyRemove = 3, kKeyQuit = 4 };

  void Worker();
  void Listen();
  void Drive(OverlappedSession* session);
  void HandleRead(OverlappedSession* session, DWORD bytes);
  void HandleWritten(OverlappedSession* session);
  bool CheckClient(OverlappedSession* session);
  bool IsSessionLocked(OverlappedSession* session) const;
  void Destroy(OverlappedSession* session);
  void Release(OverlappedSession* session);
  void PostSession(OverlappedSession* session, ULONG_PTR key);
  void Drain();
  UINT32 StartWriteLocked(OverlappedSession* session);

  HANDLE m_port;
  CString m_pipePath;
  PipeServerCallback m_callback;
  PipeClientFilter m_filter;
  std::list<OverlappedSession*> m_sessions;
  std::list<OverlappedSession*> m_dying;  // destroyed, packets still queued
  std::shared_ptr<OrbSecurity::IOrbEnDecrypter> m_enDecrypter;
  std::vector<std::thread> m_workers;  // plain workers: no thread semantics beyond join
  std::u16string m_lastErrorText;
  std::recursive_mutex m_lock;
  UINT16 m_listeningCount = 5;
};

}  // namespace OrbPipe
