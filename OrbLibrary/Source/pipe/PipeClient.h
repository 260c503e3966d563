// Request and reply over a pipe channel: each request carries an id in the
// frame's command, the peer answers with the same command, and the caller
// waits for that answer with a time-out.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "Platform/Sync/CriticalSection.h"
#include "Platform/Win32/Types.h"
#include "pipe/PipeChannel.h"

namespace OrbPipe {

// The request's entry disappeared before the wait began (the client was closed).
constexpr UINT32 ERROR_PIPE_REQUEST_GONE = 16004;

class PipeClient {
 public:
  PipeClient();
  virtual ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Connects the channel; on failure waits up to waitMs for a free instance
  // (0: the server's default wait) and tries once more.
  UINT32 Connect(std::u16string pipeName, std::u16string sessionName, UINT32 waitMs,
                 std::shared_ptr<OrbSecurity::IOrbEnDecrypter> enDecrypter);
  // Sends one data frame with a new request id; `request` is the event that
  // the reply sets (take the reply with TakeReply).
  UINT32 SendRequest(const BYTE* data, UINT32 length, HANDLE* request);
  // After the request's event fired: the reply (::operator new, the caller
  // frees it with ::operator delete) and the request's end; 16004 when gone.
  UINT32 TakeReply(HANDLE request, BYTE** reply, UINT32* replyLength);
  // Gives up a request sent with SendRequest: its event is closed and a
  // reply that comes later is dropped.
  void Abandon(HANDLE request);
  // Sends and waits: 0 with the reply, WAIT_TIMEOUT or WAIT_FAILED (the
  // request is then forgotten: a late reply is dropped), 16004, or the
  // send's error.
  UINT32 Transact(const BYTE* data, UINT32 length, BYTE** reply, UINT32* replyLength, UINT32 timeoutMs);
  // Disconnects and discards every pending request.
  UINT32 Close();

  PipeChannel m_channel;

 private:
  struct Pending {
    HANDLE event = nullptr;
    BYTE* reply = nullptr;
    UINT32 length = 0;
    bool replied = false;
  };

  UINT32 Send(const BYTE* data, UINT32 length, HANDLE* request, UINT32* id);
  void OnReply(UINT32 command, std::span<const BYTE> payload);
  // Under the table lock: the entry of a request handle.
  std::unordered_map<UINT32, Pending>::iterator FindLocked(HANDLE request);
  void ForgetLocked(std::unordered_map<UINT32, Pending>::iterator it);

  CRITICAL_SECTION m_tableLock;
  std::unordered_map<UINT32, Pending> m_table;  // by request id
  UINT32 m_nextId = 1;
};

}  // namespace OrbPipe
