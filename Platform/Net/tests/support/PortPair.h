// Test helper: a connected loopback pair whose client end joins a
// completion port.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Net/tests/support/LoopbackListener.h"

namespace Platform::Testing {

// A connected loopback pair; the client end joins `port` under `key`.
struct Pair {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  Pair(HANDLE port, ULONG_PTR key) {
    USHORT listenPort = 0;
    SOCKET listener = Platform::Testing::ListenOnLoopback(AF_INET, SOMAXCONN, &listenPort);
    client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listenPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0) << WSAGetLastError();
    server = accept(listener, nullptr, nullptr);
    closesocket(listener);
    EXPECT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(client), port, key, 0), port);
  }
  ~Pair() {
    closesocket(client);
    closesocket(server);
  }
  // A receive that waits for the server's next bytes.
  void PostReceive() {
    std::memset(&overlapped, 0, sizeof(overlapped));
    WSABUF b{sizeof(buffer), buffer};
    DWORD flags = 0;
    const int r = WSARecv(client, &b, 1, nullptr, &flags, &overlapped, nullptr);
    EXPECT_TRUE(r == 0 || WSAGetLastError() == WSA_IO_PENDING);
  }
  OVERLAPPED overlapped{};
  char buffer[16];
};

}  // namespace Platform::Testing
