// Helper processes for the pipe tests: the test program started again with
// KD_PIPE_HELPER set runs one of the helper modes of HelperMain.cpp.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Pipe/tests/support/HelperProcess.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/File.h"
#include "pipe/PipeFrame.h"

extern char** environ;

namespace PipeTest {

inline std::u16string PipePath(const std::u16string& name) { return u"\\\\.\\pipe\\" + name; }

// OrbPipeServer::Start puts up the first instance before it returns 0:
// waits (up to 10 s) for the server's answer that an instance is free.
inline bool WaitServed(const std::u16string& name) { return WaitNamedPipeW(PipePath(name).c_str(), 10000) != FALSE; }

// A helper process; Start waits for its ready mark ('R' on its stdout).
using Helper = Platform::Testing::HelperProcess;

// Reads from a synchronous pipe handle until the peer goes away.
inline std::vector<BYTE> ReadAll(HANDLE pipe) {
  std::vector<BYTE> all;
  BYTE buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) all.insert(all.end(), buffer, buffer + n);
  return all;
}

inline bool WriteAll(HANDLE pipe, const std::vector<BYTE>& bytes) {
  DWORD n = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
}

inline std::vector<BYTE> Bytes(std::string_view text) { return std::vector<BYTE>(text.begin(), text.end()); }

}  // namespace PipeTest
