/*
 * Runs the client end of a framed pipe over one overlapped handle. Connect binds the handle to a
 * completion port of its own, starts the reader thread and sends the hello through the same Send
 * that carries later frames. The reader gets the handles, its stop flag and its end event as
 * arguments, and does not reach into the channel object. Writers are serialised by the send lock
 * and wait on an event instead of the port. Disconnect wakes both sides and lets the reader finish
 * before the handles are closed.
 */
#include "pipe/PipeChannel.h"

#include <vector>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "pipe/PipeFrame.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace OrbPipe {
namespace {

constexpr DWORD kReadSize = 4096;
// Completion keys of the reader's port.
constexpr ULONG_PTR kKeyRead = 1;
constexpr ULONG_PTR kKeyStop = 2;

bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The reader's loop on the pipe's own completion port, so that the reader
// wakes as soon as data is there; ends on stop, on a failed read or on an
// oversized frame.
void ReadFrames(HANDLE pipe, HANDLE port, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<void> ended,
                std::u16string pipeName, PipeChannelCallback callback,
                std::shared_ptr<OrbSecurity::IOrbEnDecrypter> enDecrypter) {
  std::vector<BYTE> buffer(kReadSize);
  FrameBuffer received;
  OVERLAPPED o{};
  bool pending = false;
  while (!stop->load()) {
    o = OVERLAPPED{};
    DWORD read = 0;
    // A read that succeeds at once still queues a packet on the port, so both outcomes go on to
    // the wait below.
    if (!ReadFile(pipe, buffer.data(), kReadSize, &read, &o) && GetLastError() != ERROR_IO_PENDING) break;
    pending = true;
    ULONG_PTR key = 0;
    LPOVERLAPPED done = nullptr;
    const BOOL ok = GetQueuedCompletionStatus(port, &read, &key, &done, INFINITE);
    // Leaving here keeps `pending` true: the stop packet says nothing about the read, which is
    // still outstanding and is cancelled after the loop.
    if (key == kKeyStop || done != &o) break;
    pending = false;
    if (!ok) break;
    received.Append(buffer.data(), read);
    bool tooLong = false;
    // One read may hold several frames or part of one. Two frames with 10-byte payloads fill 62
    // bytes and pass through here twice; an incomplete rest stays in `received` for the next read.
    for (;;) {
      PipeFrameHeader header;
      std::span<const BYTE> payload;
      const FrameBuffer::Cut cut = received.Front(header, payload);
      if (cut == FrameBuffer::Cut::kTooLong) tooLong = true;
      if (cut != FrameBuffer::Cut::kFrame) break;
      OpenedPayload opened = OpenPayload(header, payload, enDecrypter.get());
      // A frame that cannot be opened is skipped but still removed. Removal comes after the
      // callback because the payload may point into `received`.
      if (opened.ok && callback) callback(header.command, pipeName, opened.bytes);
      received.PopFront();
    }
    if (tooLong) break;  // nothing more is taken from a peer that announces such a frame
  }
  // The system may write to `buffer` and `o` until the read ends, and both die with this function.
  // CancelIo reaches only operations of the calling thread, so the reader has to do this itself.
  if (pending) {
    DWORD ignored = 0;
    CancelIo(pipe);
    GetOverlappedResult(pipe, &o, &ignored, TRUE);
  }
  SetEvent(ended.get());
}

}  // namespace

PipeChannel::PipeChannel()
    : m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_stopRequested(std::make_shared<std::atomic<bool>>(false)) {}

PipeChannel::~PipeChannel() {
  Disconnect();
  if (m_stopEvent) CloseHandle(m_stopEvent);
  if (m_written) CloseHandle(m_written);
  m_enDecrypter.reset();
}

UINT32 PipeChannel::Connect(std::u16string pipeName, std::u16string sessionName, PipeChannelCallback callback,
                            std::shared_ptr<OrbSecurity::IOrbEnDecrypter> enDecrypter) {
  // Runs before the send lock is taken: a Send that is waiting holds that lock until Disconnect
  // sets the stop event.
  Disconnect();
  std::lock_guard<std::recursive_mutex> guard(m_sendLock);
  const std::u16string path = u"\\\\.\\pipe\\" + pipeName;
  HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (!IsValid(pipe)) return GetLastError();
  HANDLE port = CreateIoCompletionPort(pipe, nullptr, kKeyRead, 1);
  if (!port) {
    const UINT32 error = GetLastError();
    CloseHandle(pipe);
    return error;
  }
  m_pipe = pipe;
  m_port = port;
  m_sessionName = std::move(sessionName);
  m_enDecrypter = enDecrypter;
  // Disconnect left this event set; without the reset, a write that goes pending would be
  // cancelled at once.
  ResetEvent(m_stopEvent);
  // Flag and end event are made anew for each connection, so an earlier reader keeps its own flag,
  // which stays true.
  m_stopRequested = std::make_shared<std::atomic<bool>>(false);
  m_readerEnded = std::shared_ptr<void>(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
  m_reader = std::thread(ReadFrames, pipe, port, m_stopRequested, m_readerEnded, std::move(pipeName),
                         std::move(callback), std::move(enDecrypter));
  const std::vector<BYTE> hello = HelloPayload(m_sessionName);
  return Send(hello.data(), static_cast<UINT32>(hello.size()), kFrameKindHello, 0);
}

bool PipeChannel::GetServerIdentity(ULONG* pid, ULONG* uid, std::u16string* imagePath) const {
  HANDLE pipe = m_pipe.load();
  if (!IsValid(pipe)) return false;
  std::u16string image;
  if (!GetNamedPipeServerProcessId(pipe, pid) || !Platform::GetNamedPipeServerUserId(pipe, uid) ||
      !Platform::GetNamedPipeServerImagePath(pipe, image))
    return false;
  // The path is optional and changes only after all three queries succeeded; `pid` and `uid` may
  // be written even when false is returned.
  if (imagePath) *imagePath = std::move(image);
  return true;
}

UINT32 PipeChannel::Send(const BYTE* data, UINT32 length, UINT32 kind, UINT32 command) {
  std::lock_guard<std::recursive_mutex> guard(m_sendLock);
  const std::vector<BYTE> frame =
      BuildFrame(data, length, kind, command, CurrentTimeMs(), m_enDecrypter.get(), m_enDecrypter != nullptr);
  HANDLE pipe = m_pipe.load();
  // One write at a time (the send lock): the channel's event serves each.
  if (!m_written) m_written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_written) return GetLastError();
  HANDLE written = m_written;
  ResetEvent(written);
  OVERLAPPED o{};
  // The low bit keeps the write's completion off the reader's port.
  o.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<UINT_PTR>(written) | 1);
  UINT32 result = 0;
  if (!WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &o)) {
    result = GetLastError();
    if (result == ERROR_IO_PENDING) {
      // The stop event comes first because the lowest signalled index is reported: when both are
      // set, the stop wins.
      HANDLE waits[2] = {m_stopEvent, written};
      const DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        CancelIo(pipe);
        // `o` and `frame` are locals that the write uses, so the cancelled write must have ended
        // before they go away.
        GetOverlappedResult(pipe, &o, &ignored, TRUE);
        result = 0;
      } else if (r == WAIT_OBJECT_0 + 1) {
        result = 0;
      } else {
        result = GetLastError();
        HANDLE expected = pipe;
        if (m_pipe.compare_exchange_strong(expected, nullptr)) {
          CancelIo(pipe);
          CloseHandle(pipe);
        }
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &o, &ignored, TRUE);
      }
    }
  }
  return result;
}

// The event releases a waiting Send, the flag ends the loop before another read, and the packet
// wakes a reader blocked on the port. Frames already received may still reach the callback before
// the join returns. A repeated call finds null handles and no thread to join.
UINT32 PipeChannel::Disconnect() {
  SetEvent(m_stopEvent);
  m_stopRequested->store(true);
  HANDLE port = m_port.exchange(nullptr);
  if (port) PostQueuedCompletionStatus(port, 0, kKeyStop, nullptr);
  if (m_reader.joinable()) {
    if (m_reader.get_id() == std::this_thread::get_id()) m_reader.detach();
    else m_reader.join();
  }
  HANDLE pipe = m_pipe.exchange(nullptr);
  if (IsValid(pipe)) {
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
  if (port) CloseHandle(port);
  return 0;
}

bool PipeChannel::WaitForReaderEnd(DWORD timeoutMs) {
  // The copy keeps the event open during the wait even if a new Connect replaces the member.
  const std::shared_ptr<void> ended = m_readerEnded;
  return !ended || WaitForSingleObject(ended.get(), timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace OrbPipe
