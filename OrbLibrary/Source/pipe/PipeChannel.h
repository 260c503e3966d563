// The client end of a framed pipe: opens the pipe, introduces itself with a
// hello frame, sends frames, and cuts what arrives into frames on a reader
// thread of its own that hands each payload to the owner's callback.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Win32/Types.h"

namespace OrbSecurity {
class IOrbEnDecrypter;
}

namespace OrbPipe {

// (command, pipe name as given to Connect, payload valid during the call).
using PipeChannelCallback = std::function<void(UINT32 command, std::u16string_view pipeName, std::span<const BYTE> payload)>;

class PipeChannel {
 public:
  PipeChannel();
  ~PipeChannel();
  PipeChannel(const PipeChannel&) = delete;
  PipeChannel& operator=(const PipeChannel&) = delete;

  // Opens "\\.\pipe\" + pipeName, starts the reader and sends the hello
  // frame. 0 or a Windows error (ERROR_FILE_NOT_FOUND: no server,
  // ERROR_PIPE_BUSY: every instance taken).
  UINT32 Connect(std::u16string pipeName, std::u16string sessionName, PipeChannelCallback callback,
                 std::shared_ptr<OrbSecurity::IOrbEnDecrypter> enDecrypter);
  // Writes one frame; waits until it is written or the channel is stopped
  // (then 0). A Windows error when the write fails.
  UINT32 Send(const BYTE* data, UINT32 length, UINT32 kind, UINT32 command);
  // Stops the reader and closes the pipe; releases a waiting Send. Not from
  // the callback.
  UINT32 Disconnect();
  // Who serves the connected pipe, as it was when this end connected:
  // false when not connected or when it cannot be told.
  bool GetServerIdentity(ULONG* pid, ULONG* uid, std::u16string* imagePath) const;
  // Waits until the reader has ended (stopped, a failed read or an oversized
  // frame); true at once when no reader was started.
  bool WaitForReaderEnd(DWORD timeoutMs);
  // The event the reader sets as it ends, to wait on beside others: null
  // before the first Connect; valid until the next Connect or destruction.
  HANDLE ReaderEndEvent() const { return m_readerEnded.get(); }

 private:

  std::recursive_mutex m_sendLock;
  std::atomic<HANDLE> m_pipe{nullptr};
  std::atomic<HANDLE> m_port{nullptr};  // the reader waits on it
  HANDLE m_stopEvent;
  HANDLE m_written = nullptr;  // set when a write completes (under the send lock)
  std::u16string m_sessionName;
  std::shared_ptr<std::atomic<bool>> m_stopRequested;
  std::shared_ptr<void> m_readerEnded;  // an event the reader sets as it returns
  std::thread m_reader;  // no thread semantics beyond start and join are needed
  std::shared_ptr<OrbSecurity::IOrbEnDecrypter> m_enDecrypter;
};

}  // namespace OrbPipe
