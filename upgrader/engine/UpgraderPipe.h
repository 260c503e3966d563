// The two outbound pipes of the upgrader: created with the same settings,
// connected with a bounded wait, written with bounded overlapped writes.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Win32/Types.h"

inline constexpr DWORD kPipeWaitMilliseconds = 3000;

// "\\.\pipe\" + prefix + brand: outbound, overlapped, byte mode, one
// instance, default buffers, 3000 ms default time-out. INVALID_HANDLE_VALUE
// when it cannot be made.
HANDLE CreateUpgraderPipe(const std::u16string& prefix, const std::u16string& brand);

// What a connect tells on standard output or standard error; null texts
// say nothing.
struct PipeConnectTexts {
  const char* connected;         // stdout
  const char* alreadyConnected;  // stdout
  const char* timedOut;          // stderr
  const char* failed;            // stderr, followed by the error code
};

// Waits up to 3000 ms for the client. On any failure the pipe is closed and
// the handle becomes INVALID_HANDLE_VALUE.
void ConnectUpgraderPipe(HANDLE& pipe, const PipeConnectTexts& texts);

enum class PipeWriteResult {
  Written,
  NoEvent,       // the write's event could not be made
  TimedOut,      // not done within 3000 ms: cancelled and awaited
  Broken,        // the client closed its end
  NotConnected,  // no client yet
  Failed,        // another error, in `error`
};

// One overlapped write of the whole buffer with an event of its own.
PipeWriteResult WriteUpgraderPipe(HANDLE pipe, const void* data, std::size_t size, DWORD& error);
