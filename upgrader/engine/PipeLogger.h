// The log pipe "\\.\pipe\HeraldUpgraderLogPipe_<brand>": one per process,
// created on first use, written one record a line; failures are told on
// standard error and never close it.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/Types.h"

class PipeLogger {
 public:
  // The pipe handle (INVALID_HANDLE_VALUE when there is none); the first
  // call creates the pipe for the configuration's brand.
  static HANDLE& Instance();
  static HANDLE CreatePipe();
  // Waits at most 3000 ms for the client; the pipe is dropped otherwise.
  static void Connect(HANDLE& pipe);
  static void Write(HANDLE pipe, std::int32_t level, const std::u16string& text);
  static void WriteError(HANDLE pipe, const std::u16string& text);
  static void WriteInfo(HANDLE pipe, const std::u16string& text);
};
