#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Net/tests/support/LoopbackListener.h"
#include "Platform/Net/tests/support/PortCompletion.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"

namespace {

struct Endpoint {
  int family;
  const char* host;
};

// A listening socket on a loopback address with a system-chosen port.
SOCKET Listen(int family, USHORT* port, int backlog = SOMAXCONN) {
  SOCKET s = Platform::Testing::ListenOnLoopback(family, backlog, port);
  EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
  return s;
}

// Resolves and connects like the HTTP engine does; INVALID_SOCKET with the
// error in WSAGetLastError on failure.
SOCKET Connect(const char* host, USHORT port, DWORD timeout = INFINITE) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &list) != 0) return INVALID_SOCKET;
  SOCKET s = socket(list->ai_family, list->ai_socktype, list->ai_protocol);
  int r = Platform::ConnectWithTimeout(s, list->ai_addr, static_cast<int>(list->ai_addrlen), timeout);
  int error = WSAGetLastError();
  freeaddrinfo(list);
  if (r != 0) {
    closesocket(s);
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  return s;
}

struct Pair {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  ~Pair() {
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
  }
};

void MakePair(const Endpoint& e, Pair& pair) {
  USHORT port;
  SOCKET listener = Listen(e.family, &port);
  pair.client = Connect(e.host, port);
  ASSERT_NE(pair.client, INVALID_SOCKET) << WSAGetLastError();
  pair.server = accept(listener, nullptr, nullptr);
  ASSERT_NE(pair.server, INVALID_SOCKET);
  closesocket(listener);
}

// Waits until at least `bytes` bytes, or the peer's end, have reached the
// socket, leaving them there. A blocking peek asks the system directly and
// leaves the layer's own readiness state of the socket as it was.
void WaitForArrival(SOCKET s, int bytes) {
  char buffer[64];
  for (;;) {
    const int n = recv(s, buffer, sizeof(buffer), MSG_PEEK);
    if (n >= bytes || n == 0) return;
    if (n < 0 && WSAGetLastError() != WSAETIMEDOUT) {
      ADD_FAILURE() << "peek failed: " << WSAGetLastError();
      return;
    }
  }
}

using Platform::Testing::Completion;
using Platform::Testing::NextCompletion;

int PostRecv(SOCKET s, char* buffer, ULONG size, OVERLAPPED* ov, DWORD flags = 0) {
  std::memset(ov, 0, sizeof(*ov));
  WSABUF b{size, buffer};
  int r = WSARecv(s, &b, 1, nullptr, &flags, ov, nullptr);
  return r == 0 ? 0 : WSAGetLastError();
}

int PostSend(SOCKET s, const char* data, ULONG size, OVERLAPPED* ov) {
  std::memset(ov, 0, sizeof(*ov));
  WSABUF b{size, const_cast<char*>(data)};
  int r = WSASend(s, &b, 1, nullptr, 0, ov, nullptr);
  return r == 0 ? 0 : WSAGetLastError();
}

// Posts a receive and answers its completion from the port, whether it
// completed at once or waited; a receive that could not be posted answers
// its error.
Completion ReceiveVia(HANDLE port, SOCKET s, char* buffer, ULONG size, OVERLAPPED* ov, DWORD flags = 0) {
  const int posted = PostRecv(s, buffer, size, ov, flags);
  if (posted != 0 && posted != WSA_IO_PENDING) return Completion{FALSE, static_cast<DWORD>(posted), 0, 0, nullptr};
  return NextCompletion(port, 2000);
}

// A pair whose client is on a new port and has had a receive wait (it was
// cancelled): from then on epoll reports the socket by its changes only.
void MakeWatchedPair(const Endpoint& e, Pair& pair, HANDLE& port, ULONG_PTR key) {
  MakePair(e, pair);
  port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), nullptr, key, 0);
  ASSERT_NE(port, nullptr);
  char buffer[16];
  OVERLAPPED ov;
  ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &ov), WSA_IO_PENDING);
  ASSERT_TRUE(CancelIoEx(reinterpret_cast<HANDLE>(pair.client), &ov));
  Completion cancelled = NextCompletion(port);
  ASSERT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

}  // namespace


class Loopback : public ::testing::TestWithParam<Endpoint> {
 protected:
  void SetUp() override {
    if (GetParam().family == AF_INET6 && !Platform::Testing::HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address";
  }
};

TEST_P(Loopback, OverlappedSendAndReceiveCompleteOnThePort) {
  Pair pair;
  MakePair(GetParam(), pair);
  HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), nullptr, 42, 0);
  ASSERT_NE(port, nullptr);
  // A socket joins one port only.
  EXPECT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), port, 43, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  char buffer[64];
  OVERLAPPED recvOv, sendOv;
  ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &recvOv), WSA_IO_PENDING);
  // A second receive while one is outstanding is refused.
  OVERLAPPED other;
  EXPECT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &other), WSAEINPROGRESS);

  ASSERT_EQ(send(pair.server, "hello", 5, 0), 5);
  Completion r = NextCompletion(port);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.key, 42u);
  EXPECT_EQ(r.overlapped, &recvOv);
  EXPECT_EQ(r.bytes, 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  int s = PostSend(pair.client, "world!", 6, &sendOv);
  EXPECT_TRUE(s == 0 || s == WSA_IO_PENDING);
  Completion w = NextCompletion(port);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.overlapped, &sendOv);
  EXPECT_EQ(w.bytes, 6u);
  char got[6];
  ASSERT_EQ(recv(pair.server, got, 6, 0), 6);
  EXPECT_EQ(std::string(got, 6), "world!");

  // The peer's end of stream is a receive of 0 bytes.
  ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &recvOv), WSA_IO_PENDING);
  shutdown(pair.server, SD_SEND);
  Completion eof = NextCompletion(port);
  EXPECT_TRUE(eof.ok);
  EXPECT_EQ(eof.overlapped, &recvOv);
  EXPECT_EQ(eof.bytes, 0u);
  CloseHandle(port);
}

// Once a receive has waited, epoll reports the socket by its changes only:
// what comes while no receive is outstanding (here after one was cancelled)
// must still reach the next one.
TEST_P(Loopback, WhatArrivesBetweenReceivesReachesTheNextOne) {
  struct Case {
    const char* name;
    bool endOfStream;
  };
  for (const Case c : {Case{"data", false}, Case{"end of stream", true}}) {
    SCOPED_TRACE(c.name);
    Pair pair;
    HANDLE port = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeWatchedPair(GetParam(), pair, port, 7));
    char buffer[64];
    OVERLAPPED ov;
    if (c.endOfStream) {
      shutdown(pair.server, SD_SEND);
    } else {
      ASSERT_EQ(send(pair.server, "two", 3, 0), 3);
    }
    WaitForArrival(pair.client, c.endOfStream ? 0 : 3);
    Completion next = ReceiveVia(port, pair.client, buffer, sizeof(buffer), &ov);
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.overlapped, &ov);
    EXPECT_EQ(next.bytes, c.endOfStream ? 0u : 3u);
    if (!c.endOfStream) {
      EXPECT_EQ(std::string(buffer, 3), "two");
    }
    CloseHandle(port);
  }
}

// A read that stops short of its buffers has taken all that had come, so
// the next receive waits for epoll's report, unless the report it read by
// was the last one to come (the peer's end) or it only peeked.
TEST_P(Loopback, WhatFollowsAReadShortOfItsBuffersReachesTheNextReceive) {
  struct Case {
    const char* name;
    bool endWithTheData;  // the peer ends before the first receive
    DWORD firstFlags;
    const char* later;    // sent while the second receive waits
    std::string second;
  };
  const Case cases[] = {
      {"end of stream with the data", true, 0, nullptr, ""},
      {"peeked data", false, MSG_PEEK, nullptr, "abc"},
      {"data sent after the read", false, 0, "def", "def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    HANDLE port = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeWatchedPair(GetParam(), pair, port, 3));
    char buffer[64];
    OVERLAPPED ov;
    ASSERT_EQ(send(pair.server, "abc", 3, 0), 3);
    if (c.endWithTheData) shutdown(pair.server, SD_SEND);
    // The data reaches the socket before its report is taken up (the end,
    // sent after it, on its heels).
    WaitForArrival(pair.client, 3);
    Completion first = ReceiveVia(port, pair.client, buffer, sizeof(buffer), &ov, c.firstFlags);
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(std::string(buffer, first.bytes), "abc");
    std::thread late;
    if (c.later) {
      late = std::thread([&] {
        // Once the receive waits on the port.
        Platform::WaitForIdlePortWorkers(port, 1, 10000);
        send(pair.server, c.later, 3, 0);
      });
    }
    Completion second = ReceiveVia(port, pair.client, buffer, sizeof(buffer), &ov);
    EXPECT_TRUE(second.ok) << second.error;
    EXPECT_EQ(std::string(buffer, second.ok ? second.bytes : 0), c.second);
    if (late.joinable()) late.join();
    CloseHandle(port);
  }
}

// A stream in full flow is read without epoll's reports; once it runs dry a
// waiting receive must hear of new data again.
TEST_P(Loopback, ReceivesAfterAStreamInFullFlowHearOfNewData) {
  Pair pair;
  MakePair(GetParam(), pair);
  HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), nullptr, 9, 0);
  std::vector<char> buffer(1 << 20);
  OVERLAPPED ov;
  // Received whole, through the port whether the receive completed at once or waited.
  auto receive = [&](size_t size) {
    std::string got;
    while (got.size() < size) {
      const int posted = PostRecv(pair.client, buffer.data(), static_cast<ULONG>(buffer.size()), &ov);
      if (posted != 0 && posted != WSA_IO_PENDING) break;
      Completion c = NextCompletion(port, 2000);
      if (!c.ok || c.bytes == 0) break;
      got.append(buffer.data(), c.bytes);
    }
    return got;
  };
  const std::string bulk(256 * 1024, 'b');
  std::thread sender([&] {
    for (size_t sent = 0; sent < bulk.size();) {
      const int n = send(pair.server, bulk.data() + sent, static_cast<int>(bulk.size() - sent), 0);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  });
  EXPECT_EQ(receive(bulk.size()).size(), bulk.size());
  sender.join();
  // Arrives while no receive is outstanding, then while one waits.
  ASSERT_EQ(send(pair.server, "tail", 4, 0), 4);
  WaitForArrival(pair.client, 4);
  EXPECT_EQ(receive(4), "tail");
  std::thread late([&] {
    // Once the receive waits on the port.
    Platform::WaitForIdlePortWorkers(port, 1, 10000);
    send(pair.server, "end", 3, 0);
  });
  EXPECT_EQ(receive(3), "end");
  late.join();
  CloseHandle(port);
}

TEST_P(Loopback, LargeSendCompletesWithEveryByte) {
  Pair pair;
  MakePair(GetParam(), pair);
  HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), nullptr, 1, 0);
  std::string data(8 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  OVERLAPPED ov;
  int s = PostSend(pair.client, data.data(), static_cast<ULONG>(data.size()), &ov);
  ASSERT_TRUE(s == 0 || s == WSA_IO_PENDING);
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    while (received.size() < data.size()) {
      int n = recv(pair.server, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      received.append(chunk, n);
    }
  });
  Completion c = NextCompletion(port, 20000);
  reader.join();
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.bytes, data.size());
  EXPECT_TRUE(received == data);
  CloseHandle(port);
}

TEST_P(Loopback, FailedReceivesCompleteWithTheirCodes) {
  // Cancelled.
  {
    Pair pair;
    MakePair(GetParam(), pair);
    HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), nullptr, 1, 0);
    char buffer[16];
    OVERLAPPED ov;
    EXPECT_FALSE(CancelIoEx(reinterpret_cast<HANDLE>(pair.client), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &ov), WSA_IO_PENDING);
    EXPECT_TRUE(CancelIoEx(reinterpret_cast<HANDLE>(pair.client), &ov));
    Completion c = NextCompletion(port);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(c.overlapped, &ov);
    EXPECT_EQ(ov.Internal, STATUS_CANCELLED);
    CloseHandle(port);
  }
  // Reset by the peer.
  {
    Pair pair;
    MakePair(GetParam(), pair);
    HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), nullptr, 1, 0);
    char buffer[16];
    OVERLAPPED ov;
    ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &ov), WSA_IO_PENDING);
    linger l{1, 0};
    ASSERT_EQ(setsockopt(pair.server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l)), 0);
    closesocket(pair.server);
    pair.server = INVALID_SOCKET;
    Completion c = NextCompletion(port);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_NETNAME_DELETED));
    EXPECT_EQ(ov.Internal, STATUS_CONNECTION_RESET);
    CloseHandle(port);
  }
  // Nothing arrives within the receive time-out.
  {
    Pair pair;
    MakePair(GetParam(), pair);
    HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), nullptr, 1, 0);
    DWORD ms = 100;
    ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), 4), 0);
    char buffer[16];
    OVERLAPPED ov;
    ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &ov), WSA_IO_PENDING);
    Completion c = NextCompletion(port);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, static_cast<DWORD>(WSAETIMEDOUT));
    EXPECT_EQ(ov.Internal, STATUS_IO_TIMEOUT);
    // Closing the socket cancels what is still pending.
    ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &ov), WSA_IO_PENDING);
    closesocket(pair.client);
    pair.client = INVALID_SOCKET;
    Completion closed = NextCompletion(port);
    EXPECT_EQ(closed.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    CloseHandle(port);
  }
}

// Each receive times out by its own time-out, whatever the earlier
// receives of the socket waited for: never before it, and also when the
// deadline of an earlier, shorter one passed first.
TEST_P(Loopback, AReceiveTimesOutByItsOwnTimeOut) {
  Pair pair;
  MakePair(GetParam(), pair);
  HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), nullptr, 1, 0);
  char buffer[16];
  OVERLAPPED ov;
  for (DWORD ms : {100u, 400u, 50u}) {
    SCOPED_TRACE(ms);
    ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), 4), 0);
    // One receive that is answered, then one that is not.
    ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &ov), WSA_IO_PENDING);
    ASSERT_EQ(send(pair.server, "x", 1, 0), 1);
    Completion answered = NextCompletion(port);
    EXPECT_TRUE(answered.ok);
    EXPECT_EQ(answered.bytes, 1u);
    const auto posted = std::chrono::steady_clock::now();
    ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &ov), WSA_IO_PENDING);
    Completion c = NextCompletion(port, 5000);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, static_cast<DWORD>(WSAETIMEDOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - posted, std::chrono::milliseconds(ms));
  }
  CloseHandle(port);
}

TEST_P(Loopback, BlockingCallsHonourModeAndTimeout) {
  Pair pair;
  MakePair(GetParam(), pair);
  char buffer[8];
  DWORD ms = 50;
  ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), 4), 0);
  EXPECT_EQ(recv(pair.client, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  ULONG on = 1;
  ASSERT_EQ(ioctlsocket(pair.client, FIONBIO, &on), 0);
  EXPECT_EQ(recv(pair.client, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(send(pair.server, "x", 1, 0), 1);
  ULONG off = 0;
  ASSERT_EQ(ioctlsocket(pair.client, FIONBIO, &off), 0);
  WaitForArrival(pair.client, 1);
  ASSERT_EQ(ioctlsocket(pair.client, FIONBIO, &on), 0);
  EXPECT_EQ(recv(pair.client, buffer, sizeof(buffer), 0), 1);
}

// With FILE_SKIP_COMPLETION_PORT_ON_SUCCESS, a send or receive that
// completes within its call answers its bytes there and queues nothing; one
// that waits still completes on the port. A marker packet posted after the
// calls shows what the port holds.
TEST_P(Loopback, OperationsCompletedAtOnceQueueNoPacketWhenAsked) {
  Pair pair;
  MakePair(GetParam(), pair);
  HANDLE port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(pair.client), nullptr, 7, 0);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(pair.client),
                                                 FILE_SKIP_COMPLETION_PORT_ON_SUCCESS));
  OVERLAPPED sendOv{}, recvOv{}, marker{};
  WSABUF out{5, const_cast<char*>("hello")};
  DWORD sent = 0;
  ASSERT_EQ(WSASend(pair.client, &out, 1, &sent, 0, &sendOv, nullptr), 0);
  EXPECT_EQ(sent, 5u);
  ASSERT_EQ(send(pair.server, "world", 5, 0), 5);
  WaitForArrival(pair.client, 5);
  char buffer[16];
  WSABUF in{sizeof(buffer), buffer};
  DWORD received = 0, flags = 0;
  ASSERT_EQ(WSARecv(pair.client, &in, 1, &received, &flags, &recvOv, nullptr), 0);
  EXPECT_EQ(std::string(buffer, received), "world");
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, 99, &marker));
  Completion first = NextCompletion(port);
  EXPECT_EQ(first.overlapped, &marker);
  // Both operations are over: the next ones are accepted.
  ASSERT_EQ(PostRecv(pair.client, buffer, sizeof(buffer), &recvOv), WSA_IO_PENDING);
  ASSERT_EQ(send(pair.server, "again", 5, 0), 5);
  Completion waited = NextCompletion(port);
  ASSERT_TRUE(waited.ok) << waited.error;
  EXPECT_EQ(waited.overlapped, &recvOv);
  EXPECT_EQ(std::string(buffer, waited.bytes), "again");
  char got[5];
  ASSERT_EQ(recv(pair.server, got, 5, 0), 5);
  EXPECT_EQ(std::string(got, 5), "hello");
  CloseHandle(port);
}

INSTANTIATE_TEST_SUITE_P(Families, Loopback,
                         ::testing::Values(Endpoint{AF_INET, "127.0.0.1"}, Endpoint{AF_INET6, "::1"}),
                         [](const auto& info) { return info.param.family == AF_INET ? "IPv4" : "IPv6"; });

TEST(Sockets, ConnectFailuresGiveWinsockCodes) {
  // Refused: a port that was just freed.
  USHORT port;
  SOCKET listener = Listen(AF_INET, &port);
  closesocket(listener);
  EXPECT_EQ(Connect("127.0.0.1", port), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);

  // Timed out: a listener whose backlog is full drops further handshakes.
  SOCKET full = Listen(AF_INET, &port, 0);
  std::vector<SOCKET> clients;
  int timedOut = 0;
  for (int i = 0; i < 8 && !timedOut; ++i) {
    SOCKET c = Connect("127.0.0.1", port, 200);
    if (c != INVALID_SOCKET) {
      clients.push_back(c);
    } else {
      EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
      ++timedOut;
    }
  }
  EXPECT_EQ(timedOut, 1);
  for (SOCKET c : clients) closesocket(c);
  closesocket(full);
}
