// A client of the common service for its tests, run as an ordinary user.
//   commonservice_probe raw TEXT...       sends each text with its NUL through
//                                         a pipe client with the service's key
//                                         and prints "reply:HEX" or "error:CODE"
//   commonservice_probe client [WAITMS]   the service client's calls, waiting
//                                         WAITMS for each reply (else 30 s):
//                                         prints "set:R" and "query:HEX"
//   commonservice_probe wait MODE...      prints "waiting" and reads a line from
//                                         standard input first
//   commonservice_probe speak TEXT        sends TEXT as a request over a plain
//                                         socket, speaking the pipe's frames
//                                         itself; prints "reply:HEX" or "closed"
//   commonservice_probe swap PROGRAM before|after TEXT
//                                         connects, forks, and execs PROGRAM
//                                         ("idle") while the child sends TEXT
//                                         on the connection, as "speak" does,
//                                         once the exec is done; "before" waits
//                                         for the accept first; the child
//                                         prints "swapped", then the outcome
//   commonservice_probe flood COUNT KEEP  opens COUNT connections that never
//                                         say hello, waits (up to 20 s) until
//                                         all but the first KEEP are closed,
//                                         prints "kept K closed C" (K of the
//                                         first KEEP still open, C of the
//                                         others closed) and waits to be ended
//   commonservice_probe idle              waits until it is ended
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Text/CodePage.h"
#include "pipe/PipeFrame.h"
#include "pipe/OrbCommonServiceClient.h"
#include "pipe/PipeClient.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace {

constexpr UINT32 kReplyWaitMs = 30000;

std::string Hex(const BYTE* data, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int Raw(int count, char** texts) {
  auto cipher = std::make_shared<OrbSecurity::OrbAesBase64EnDecrypter>(OrbCommonServiceClient::GetPipeKey().GetString());
  OrbPipe::PipeClient client;
  if (const UINT32 error = client.Connect(u"OrbCommonService", u"CommonServiceProbe", 0, cipher); error != 0) {
    Print("error:" + std::to_string(error));
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const std::string text = texts[i];
    BYTE* reply = nullptr;
    UINT32 length = 0;
    const UINT32 result = client.Transact(reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<UINT32>(text.size() + 1), &reply, &length, kReplyWaitMs);
    if (result != 0) {
      Print("error:" + std::to_string(result));
      continue;
    }
    Print("reply:" + Hex(reply, length));
    ::operator delete(reply);
  }
  return 0;
}

int Client(UINT32 waitMs) {
  OrbCommonServiceClient client(u"TavvoKelmoDriveMain");
  client.m_replyTimeoutMs = waitMs;
  Print("set:" + std::to_string(client.SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Probe",
                                                          u"Label", u"\u00e4")));
  const CStringA answer = client.Query();
  Print("query:" + Hex(reinterpret_cast<const BYTE*>(answer.GetString()), static_cast<std::size_t>(answer.GetLength())));
  return 0;
}

// The pipe's connection handshake and frames over a plain socket.
constexpr char kHelloConnect = 'C';
constexpr char kAnswerAccepted = 'K';
constexpr int kReplyWaitMsRaw = 30000;

int ConnectRaw() {
  const std::string path = Platform::PipeSocketPath(u"OrbCommonService", false);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::vector<BYTE>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The connection handshake: true once the server took the connection.
bool Handshake(int fd) {
  if (::send(fd, &kHelloConnect, 1, MSG_NOSIGNAL) != 1) return false;
  pollfd ready{fd, POLLIN, 0};
  char answer = 0;
  return ::poll(&ready, 1, kReplyWaitMsRaw) == 1 && ::recv(fd, &answer, 1, 0) == 1 && answer == kAnswerAccepted;
}

// The hello and one request; "reply:HEX" with the reply's plain bytes, or "closed".
std::string Speak(int fd, const std::string& text) {
  OrbSecurity::OrbAesBase64EnDecrypter cipher(OrbCommonServiceClient::GetPipeKey().GetString());
  const std::vector<BYTE> hello = OrbPipe::HelloPayload(u"CommonServiceProbe");
  if (!SendAll(fd, OrbPipe::BuildFrame(hello.data(), static_cast<UINT32>(hello.size()), OrbPipe::kFrameKindHello, 0,
                                       OrbPipe::CurrentTimeMs(), &cipher, true)) ||
      !SendAll(fd, OrbPipe::BuildFrame(reinterpret_cast<const BYTE*>(text.c_str()), static_cast<UINT32>(text.size() + 1),
                                       OrbPipe::kFrameKindData, 1, OrbPipe::CurrentTimeMs(), &cipher, true)))
    return "closed";
  OrbPipe::FrameBuffer received;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kReplyWaitMsRaw) != 1) return "timeout";
    BYTE buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return "closed";
    received.Append(buffer, static_cast<std::size_t>(n));
    OrbPipe::PipeFrameHeader header;
    std::span<const BYTE> payload;
    if (received.Front(header, payload) != OrbPipe::FrameBuffer::Cut::kFrame) continue;
    const OrbPipe::OpenedPayload opened = OrbPipe::OpenPayload(header, payload, &cipher);
    return "reply:" + Hex(opened.bytes.data(), opened.bytes.size());
  }
}

int SpeakRaw(const std::string& text) {
  const int fd = ConnectRaw();
  if (fd < 0 || !Handshake(fd)) {
    Print("closed");
    return 0;
  }
  Print(Speak(fd, text));
  ::close(fd);
  return 0;
}

// Nothing here may start a thread: the child of the fork carries on alone.
int Swap(const std::string& program, bool acceptFirst, const std::string& text) {
  const int fd = ConnectRaw();
  if (fd < 0) return 4;
  if (acceptFirst && !Handshake(fd)) return 5;
  int execDone[2];
  if (::pipe2(execDone, O_CLOEXEC) != 0) return 6;
  const pid_t child = ::fork();
  if (child < 0) return 7;
  if (child > 0) {
    ::close(execDone[0]);
    // The signed program keeps the connection too, unknowingly.
    ::fcntl(fd, F_SETFD, 0);
    ::execl(program.c_str(), program.c_str(), "idle", static_cast<char*>(nullptr));
    return 8;
  }
  ::close(execDone[1]);
  // The parent's copy of the write end goes at its exec.
  char byte;
  while (::read(execDone[0], &byte, 1) > 0) {
  }
  Print("swapped");
  if (!acceptFirst && !Handshake(fd)) {
    Print("closed");
    std::_Exit(0);
  }
  Print(Speak(fd, text));
  std::_Exit(0);
}

bool ClosedByPeer(int fd, int waitMs) {
  pollfd ready{fd, POLLIN, 0};
  char byte;
  return ::poll(&ready, 1, waitMs) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

int Flood(int count, int keep) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = ConnectRaw();
    if (fd < 0) break;
    fds.push_back(fd);
  }
  int closed = 0;
  for (std::size_t i = static_cast<std::size_t>(keep); i < fds.size(); ++i) closed += ClosedByPeer(fds[i], 20000);
  int kept = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(keep) && i < fds.size(); ++i) kept += !ClosedByPeer(fds[i], 0);
  Print("kept " + std::to_string(kept) + " closed " + std::to_string(closed));
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "wait") {
    Print("waiting");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 3;
    --argc;
    ++argv;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "raw") return Raw(argc - 2, argv + 2);
  if (mode == "speak" && argc == 3) return SpeakRaw(argv[2]);
  if (mode == "swap" && argc == 5) return Swap(argv[2], std::string(argv[3]) == "before", argv[4]);
  if (mode == "flood" && argc == 4) return Flood(std::stoi(argv[2]), std::stoi(argv[3]));
  if (mode == "idle") {
    for (;;) ::pause();
  }
  if (mode == "client") return Client(argc > 2 ? static_cast<UINT32>(std::stoul(argv[2])) : kReplyWaitMs);
  std::fputs("usage: commonservice_probe raw TEXT... | client [WAITMS] | speak TEXT | swap PROGRAM before|after TEXT"
             " | idle\n", stderr);
  return 2;
}
