/*
 * Puts a time limit on connecting and writing to named pipes by means of overlapped I/O. A caller
 * creates the pipe, connects it and then writes. A failed connect closes the handle, whereas a
 * failed write leaves it open and reports the kind of failure for the caller to act on.
 */
#include "upgrader/engine/UpgraderPipe.h"

#include <cstdio>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"

namespace {

// Resetting the handle lets a later ConnectUpgraderPipe return at its first check instead of using
// a closed handle.
void ClosePipe(HANDLE& pipe) {
  CloseHandle(pipe);
  pipe = INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE CreateUpgraderPipe(const std::u16string& prefix, const std::u16string& brand) {
  const std::u16string name = u"\\\\.\\pipe\\" + prefix + brand;
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 0, kPipeWaitMilliseconds, nullptr);
}

void ConnectUpgraderPipe(HANDLE& pipe, const PipeConnectTexts& texts) {
  if (pipe == INVALID_HANDLE_VALUE || pipe == nullptr) return;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) {
    std::fputs("Failed to create event for ConnectNamedPipe.\n", stderr);
    ClosePipe(pipe);
    return;
  }
  // FALSE is not yet a failure here: the last error separates a connect still pending, a client
  // that came between creation and this call, and a real error.
  if (!ConnectNamedPipe(pipe, &overlapped)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      if (WaitForSingleObject(overlapped.hEvent, kPipeWaitMilliseconds) == WAIT_OBJECT_0) {
        if (texts.connected) std::printf("%s\n", texts.connected);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &overlapped, &ignored, FALSE);
      } else {
        CancelIo(pipe);
        DWORD ignored = 0;
        // TRUE waits for the cancelled connect to end. Until then the system may still write to
        // `overlapped`, which lives on this stack frame, and signal its event.
        GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        std::fprintf(stderr, "%s\n", texts.timedOut);
        ClosePipe(pipe);
      }
    } else if (error == ERROR_PIPE_CONNECTED) {
      if (texts.alreadyConnected) std::printf("%s\n", texts.alreadyConnected);
    } else {
      std::fprintf(stderr, "%s%lu\n", texts.failed, static_cast<unsigned long>(error));
      ClosePipe(pipe);
    }
  }
  std::fflush(stdout);
  CloseHandle(overlapped.hEvent);
}

PipeWriteResult WriteUpgraderPipe(HANDLE pipe, const void* data, std::size_t size, DWORD& error) {
  error = ERROR_SUCCESS;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return PipeWriteResult::NoEvent;
  PipeWriteResult result = PipeWriteResult::Written;
  DWORD written = 0;
  if (!WriteFile(pipe, data, static_cast<DWORD>(size), nullptr, &overlapped)) {
    error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      if (WaitForSingleObject(overlapped.hEvent, kPipeWaitMilliseconds) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        // Waits out the cancellation, since both `overlapped` and the caller's buffer must stay
        // valid until the write has ended.
        GetOverlappedResult(pipe, &overlapped, &written, TRUE);
        result = PipeWriteResult::TimedOut;
      } else if (GetOverlappedResult(pipe, &overlapped, &written, FALSE)) {
        // Replaces ERROR_IO_PENDING with the final outcome; left in place, it would be classed as
        // Failed below. After a time-out it does stay in `error`.
        error = ERROR_SUCCESS;
      } else {
        error = GetLastError();
      }
    }
    // Immediate and delayed failures are sorted here alike; a time-out already has its result and
    // is passed over.
    if (result == PipeWriteResult::Written && error != ERROR_SUCCESS) {
      if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
        result = PipeWriteResult::Broken;
      } else if (error == ERROR_PIPE_NOT_CONNECTED) {
        result = PipeWriteResult::NotConnected;
      } else {
        result = PipeWriteResult::Failed;
      }
    }
  }
  CloseHandle(overlapped.hEvent);
  return result;
}
