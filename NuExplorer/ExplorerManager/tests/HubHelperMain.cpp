// The test program doubles as the hub's peers: clients of the main pipe
// (this program, a link to it, a copy elsewhere, another user) and pipe
// servers standing in for the shell extensions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/File.h"
#include "pipe/OrbPipeServer.h"
#include "pipe/PipeFrame.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::vector<BYTE> FromHex(const std::string& hex) {
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Makes `count` connections as `name`, each sending one data frame:
// "reply" reads one reply frame, "eof" reads until the server closes,
// "none" closes at once. Prints "replies=N bytes=N".
int Client(const std::string& name, int count, const std::string& mode, const std::string& hex) {
  const std::vector<BYTE> payload = FromHex(hex);
  const std::vector<BYTE> hello = OrbPipe::HelloPayload(Platform::Utf8ToUtf16(name));
  std::vector<BYTE> stream = OrbPipe::BuildFrame(hello.data(), static_cast<UINT32>(hello.size()), OrbPipe::kFrameKindHello,
                                                 0, 1, nullptr, false);
  const std::vector<BYTE> data =
      OrbPipe::BuildFrame(payload.data(), static_cast<UINT32>(payload.size()), OrbPipe::kFrameKindData, 5, 1, nullptr, false);
  stream.insert(stream.end(), data.begin(), data.end());
  int replies = 0;
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 50 && pipe == INVALID_HANDLE_VALUE; ++tries) {
      pipe = CreateFileW(u"\\\\.\\pipe\\TavvoKelmoDriveMain", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
      if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY)
        WaitNamedPipeW(u"\\\\.\\pipe\\TavvoKelmoDriveMain", 5000);
      else if (pipe == INVALID_HANDLE_VALUE)
        break;
    }
    if (pipe == INVALID_HANDLE_VALUE) continue;  // refused or unreachable: nothing sent
    DWORD n = 0;
    WriteFile(pipe, stream.data(), static_cast<DWORD>(stream.size()), &n, nullptr);
    if (mode != "none") {
      std::vector<BYTE> got;
      BYTE buffer[4096];
      for (;;) {
        if (mode == "reply" && got.size() >= OrbPipe::kFrameHeaderSize &&
            got.size() >= OrbPipe::kFrameHeaderSize + OrbPipe::ReadFrameHeader(got.data()).length)
          break;
        if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
        got.insert(got.end(), buffer, buffer + n);
      }
      if (!got.empty()) ++replies;
      bytes += got.size();
    }
    CloseHandle(pipe);
  }
  std::printf("replies=%d bytes=%zu\n", replies, bytes);
  std::fflush(stdout);
  return 0;
}

// Serves a pipe and prints "frame N" for each data frame received.
int Serve(const std::string& name) {
  OrbPipe::OrbPipeServer server;
  const UINT32 started = server.Start(
      Platform::Utf8ToUtf16(name),
      [](UINT32, std::u16string_view, OrbPipe::OverlappedSession*, std::span<const BYTE> payload) {
        std::printf("frame %zu\n", payload.size());
        std::fflush(stdout);
      },
      nullptr, nullptr);
  if (started != 0) return 50;
  WaitNamedPipeW((u"\\\\.\\pipe\\" + Platform::Utf8ToUtf16(name)).c_str(), 10000);
  std::printf("R\n");
  std::fflush(stdout);
  for (;;) ::pause();  // until the test stops it
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* spec = std::getenv("KD_HUB_HELPER")) {
    std::vector<std::string> p = Split(spec);
    if (p[0] == "as") {
      const uid_t uid = static_cast<uid_t>(std::stoul(p[1]));
      if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 30;
      p.erase(p.begin(), p.begin() + 2);
    }
    while (p.size() < 5) p.emplace_back();
    if (p[0] == "client") return Client(p[1], std::stoi(p[2]), p[3], p[4]);
    if (p[0] == "serve") return Serve(p[1]);
    return 40;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
