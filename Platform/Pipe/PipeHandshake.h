// Internal: a pipe client's connection to a server's socket file and the
// one-byte handshake on it (see Pipe.h).
#pragma once

#include <string>

#include "Platform/Win32/Types.h"

namespace Platform::PipeDetail {

constexpr char kHelloConnect = 'C';
constexpr char kHelloQuery = 'W';
constexpr char kAnswerAccepted = 'K';
constexpr char kAnswerBusy = 'B';
constexpr char kAnswerRefused = 'D';
// How long either side waits for the other's handshake byte.
constexpr int kHandshakeMs = 5000;
constexpr DWORD kDefaultWaitMs = 50;
// Connections of one user that have not finished their handshake (or wait
// for a free instance) at a time; more are closed at accept.
constexpr int kMaxPendingPerUser = 64;
// While the process has no descriptor to spare, listeners rest this long
// unless a descriptor is freed sooner.
constexpr int kNoDescriptorRestMs = 1000;

// Connects a fresh socket to a pipe's socket file; -1 with the last error.
// While the server's backlog is full it waits up to `waitMs` (-1: without
// limit) for room; 0 answers ERROR_PIPE_BUSY at once, as does the end of the
// wait.
int ConnectSocket(const std::string& path, int waitMs = 0);

// Waits up to `ms` (-1: without limit) for one byte; 0 on time-out or end
// of stream.
char ReadHandshake(int fd, int ms);

void SendByte(int fd, char c);

}  // namespace Platform::PipeDetail
