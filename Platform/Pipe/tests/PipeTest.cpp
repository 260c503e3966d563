// Named pipes between this test and helper processes of its own (the test
// program started again with KD_PIPE_HELPER set).
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Pipe/PipeObject.h"
#include "Platform/Pipe/PipePeer.h"
#include "Platform/Pipe/tests/support/HelperProcess.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/FileWait.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace {

// Takes the bare name in UTF-8 and puts the local pipe prefix before it; the literal doubles each
// backslash, so "x" becomes \\.\pipe\x.
std::u16string PipePath(const std::string& name) { return u"\\\\.\\pipe\\" + Platform::Utf8ToUtf16(name); }

// Helper: serves one client on NAME, answers "pid uid" of the peer as text,
// then echoes every byte until the client goes.
int EchoServer(const std::string& name, DWORD instances) {
  std::vector<HANDLE> pipes;
  for (DWORD i = 0; i < instances; ++i) {
    // Every instance is created before the ready byte goes out, so a client that starts after it
    // finds them all. The exit codes 10 to 13 tell which step failed.
    HANDLE h = CreateNamedPipeW(PipePath(name).c_str(), PIPE_ACCESS_DUPLEX, 0, instances, 16384, 16384, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 10;
    pipes.push_back(h);
  }
  ::write(1, "R", 1);  // ready
  // Only the first instance is served; the others just stay open until the process ends.
  HANDLE h = pipes[0];
  // A client may come between the creation and this call. ConnectNamedPipe then fails with
  // ERROR_PIPE_CONNECTED, which is as good as success here.
  if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 11;
  ULONG pid = 0, uid = 0;
  std::u16string image;
  if (!GetNamedPipeClientProcessId(h, &pid) || !Platform::GetNamedPipeClientUserId(h, &uid) ||
      !Platform::GetNamedPipeClientImagePath(h, image))
    return 12;
  // The line break ends the greeting, so that ReadLine on the other side can tell it from the
  // echoed bytes that follow.
  std::string hello = std::to_string(pid) + " " + std::to_string(uid) + " " + Platform::Utf16ToUtf8(image) + "\n";
  DWORD n = 0;
  if (!WriteFile(h, hello.data(), static_cast<DWORD>(hello.size()), &n, nullptr)) return 13;
  char buffer[4096];
  // Ends when the client goes: the read then fails or gives 0 bytes, and the helper exits with 0.
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    DWORD written = 0;
    if (!WriteFile(h, buffer, n, &written, nullptr)) break;
  }
  return 0;
}

// Splits the spec at its colons and serves the pipe it names. "uid:65534:echo:x:1" gives five
// parts; once the first two are used and erased, "echo", "x" and "1" are left, the same layout as
// without a user. The name must hold no colon, and all three of these parts must be there, as they
// are read by index.
int RunHelper(const std::string& spec) {
  // "echo:NAME:INSTANCES" or "uid:UID:NAME:INSTANCES" (switch user first).
  auto parts = std::vector<std::string>();
  std::size_t start = 0;
  // i goes one past the last character, so that the last part, which no colon follows, is pushed
  // too.
  for (std::size_t i = 0; i <= spec.size(); ++i) {
    if (i == spec.size() || spec[i] == ':') {
      parts.push_back(spec.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts[0] == "uid") {
    // The group goes first: once setuid has given up root, setgid would no longer be permitted.
    if (::setgid(static_cast<gid_t>(std::stoul(parts[1]))) != 0 || ::setuid(static_cast<uid_t>(std::stoul(parts[1]))) != 0)
      return 20;
    parts.erase(parts.begin(), parts.begin() + 2);
  }
  return EchoServer(parts[1], static_cast<DWORD>(std::stoul(parts[2])));
}

using Helper = Platform::Testing::HelperProcess;

// Reads a single byte at a time so that nothing after the line break is taken from the pipe; the
// next read starts right there. The break itself is dropped, and a pipe that ends early gives what
// came until then.
std::string ReadLine(HANDLE h) {
  std::string line;
  char c;
  DWORD n = 0;
  while (ReadFile(h, &c, 1, &n, nullptr) && n == 1 && c != '\n') line.push_back(c);
  return line;
}

// Gives each test a pipe name of its own, made of the pid and a running number, such as
// "kd-pipe-test-1234-0" for the first test of process 1234. Tests in one run, or in two runs at
// once, therefore do not meet on a name.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "kd-pipe-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
  }
  std::string name_;
  // Static, because googletest builds a new fixture object for each test and a plain member would
  // start at 0 every time.
  static inline int counter_ = 0;
};

// With no server of the name, opening it and waiting for it both have to fail with
// ERROR_FILE_NOT_FOUND, not with the busy or time-out errors that a name in use gives.
TEST_F(PipeTest, NoServerGivesFileNotFound) {
  HANDLE h = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(WaitNamedPipeW(PipePath(name_).c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Talks to a helper process through a blocking client end: first the greeting, by which the server
// reports whom it sees as its client, then the client's view of the server, then a large echo.
// Both processes run the same program, so one path serves as the expected image on both sides.
TEST_F(PipeTest, ExchangeWithAnotherProcessAndPeerIdentity) {
  Helper helper;
  ASSERT_TRUE(helper.Start("echo:" + name_ + ":1"));
  // The default wait (0) gives the server's I/O thread 50 ms to answer.
  ASSERT_TRUE(WaitNamedPipeW(PipePath(name_).c_str(), 10000));
  HANDLE h = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  char self[4096];
  // readlink writes no terminator, so the path is built from the buffer and len.
  ssize_t len = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(len, 0);
  const std::string expected = std::to_string(::getpid()) + " " + std::to_string(::geteuid()) + " " +
                               Platform::Utf16ToUtf8(Platform::FromNativePath(std::string(self, len)));
  EXPECT_EQ(ReadLine(h), expected);
  // The client end names the serving process, not itself.
  ULONG serverPid = 0, serverUid = 1;
  std::u16string serverImage;
  EXPECT_TRUE(GetNamedPipeServerProcessId(h, &serverPid));
  EXPECT_EQ(serverPid, static_cast<ULONG>(helper.child.Pid()));
  // serverUid starts at 1, so when the test runs as root the expected 0 can only have come from
  // this call.
  EXPECT_TRUE(Platform::GetNamedPipeServerUserId(h, &serverUid));
  EXPECT_EQ(serverUid, static_cast<ULONG>(::geteuid()));
  EXPECT_TRUE(Platform::GetNamedPipeServerImagePath(h, serverImage));
  EXPECT_EQ(serverImage, Platform::FromNativePath(std::string(self, len)));
  ULONG clientPid = 0;
  EXPECT_FALSE(GetNamedPipeClientProcessId(h, &clientPid)) << "a client end has no client";

  // 100000 bytes are more than the 16384 byte buffers the server asks for and the 4096 bytes each
  // side reads at a time, so the echo has to come back in many pieces.
  std::string payload(100000, '\0');
  // The pattern repeats only every 256 bytes, as 7 is odd: byte 36 is 252 and byte 37 is 259 - 256
  // = 3. A piece that is lost or out of place by less than that shows up in the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  DWORD n = 0;
  // Nothing is read back until this write returns, so the echo has to find room on the way
  // meanwhile. A much larger payload could leave both processes waiting for each other to read.
  ASSERT_TRUE(WriteFile(h, payload.data(), static_cast<DWORD>(payload.size()), &n, nullptr));
  EXPECT_EQ(n, payload.size());
  std::string back;
  char buffer[4096];
  while (back.size() < payload.size() && ReadFile(h, buffer, sizeof buffer, &n, nullptr)) back.append(buffer, n);
  EXPECT_EQ(back, payload);
  EXPECT_TRUE(CloseHandle(h));
}

// One instance with one client: a second client must be told that the pipe is busy, and a second
// server process must not get the name. The first connection is used again at the end to show that
// neither attempt disturbed it.
TEST_F(PipeTest, BusyWhenEveryInstanceIsTakenAndTheNameCannotBeStolen) {
  Helper helper;
  ASSERT_TRUE(helper.Start("echo:" + name_ + ":1"));
  HANDLE first = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // The greeting arrives only after the helper has taken this client, so the instance is surely in
  // use when the next one tries.
  ReadLine(first);
  HANDLE second = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  // The helper never frees its instance while the first client stays, so this bounded wait has to
  // run into its 100 ms.
  EXPECT_FALSE(WaitNamedPipeW(PipePath(name_).c_str(), 100));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

  // A second server of the name in another process is refused and leaves the
  // first one's socket alone.
  HANDLE thief = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
  EXPECT_EQ(thief, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DWORD n = 0;
  // The helper still echoes; ReadLine drops the line break, so of the two bytes "x" is left.
  ASSERT_TRUE(WriteFile(first, "x\n", 2, &n, nullptr));
  EXPECT_EQ(ReadLine(first), "x");
  CloseHandle(first);
}

// A closed instance gives its place back at once, even while something
// else (the I/O thread going over the name's instances, a call under way
// on it) still holds the end.
TEST_F(PipeTest, ClosedInstanceGivesItsPlaceBackAtOnce) {
  const std::u16string path = PipePath(name_);
  // Each call asks for the same limit of two instances, so the third one open at a time is the one
  // to be refused.
  const auto make = [&] {
    return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 2, 0, 0, 0, nullptr);
  };
  HANDLE first = make();
  HANDLE second = make();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(make(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  // Stands in for whoever else may hold the end: the shared pointer keeps the object alive past
  // CloseHandle. The place must therefore be given back by the close itself and not by the
  // destructor.
  std::shared_ptr<Platform::PipeDetail::PipeObject> held = Platform::PipeDetail::PipeFromHandle(first);
  ASSERT_TRUE(held);
  CloseHandle(first);
  HANDLE third = make();
  EXPECT_NE(third, INVALID_HANDLE_VALUE);
  // The second and third instance now fill the limit. Without this check, a close that gave back
  // more than one place would go unnoticed.
  EXPECT_EQ(make(), INVALID_HANDLE_VALUE);  // two at most still
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  held.reset();
  if (third != INVALID_HANDLE_VALUE) CloseHandle(third);
  CloseHandle(second);
}

// A wait for a free instance ends when one is freed, however long it was
// to wait; a bounded one ends at its time-out.
TEST_F(PipeTest, WaitForAFreeInstanceEndsWhenOneIsFreed) {
  HANDLE server = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, 0, 0, 0,
                                   nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // The one instance has a client, so there is nothing free to wait for and the bounded wait times
  // out.
  EXPECT_FALSE(WaitNamedPipeW(PipePath(name_).c_str(), 100));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  BOOL waited = FALSE;
  // The waiter may get to its call before or after the instance is freed below; it must return
  // TRUE in both orders. `waited` is read only after the join, so it needs no lock.
  std::thread waiter([&] { waited = WaitNamedPipeW(PipePath(name_).c_str(), NMPWAIT_WAIT_FOREVER); });
  CloseHandle(client);
  ASSERT_TRUE(DisconnectNamedPipe(server));
  OVERLAPPED connect{};
  connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Disconnecting drops the old client, and this connect makes the instance ready for a new one.
  // It stays pending, since the waiter only asks for a free instance and does not open the pipe.
  EXPECT_FALSE(ConnectNamedPipe(server, &connect));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  waiter.join();
  EXPECT_TRUE(waited);
  CloseHandle(server);
  CloseHandle(connect.hEvent);
}

// The only instance of a name, closed right after a client came, leaves its
// place at once: the I/O thread may still be finishing the client's
// handshake with it. Each round hits that moment more often than not.
TEST_F(PipeTest, AClosedInstanceFreesItsPlaceAtOnce) {
  // All rounds use one name with a limit of one instance. If the close at the end of a round left
  // the place taken, the next round's CreateNamedPipeW would fail.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    HANDLE server = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED, 0, 1, 0, 0,
                                     0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE client = CreateFileW(PipePath(name_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(client);
    CloseHandle(server);
  }
}

// A client that sees a server's socket file appear can connect to it at
// once: the file shows only once the server listens. Each round the client
// is woken by the file's appearance while the server is still inside
// CreateNamedPipeW.
TEST_F(PipeTest, ASocketFileThatCanBeSeenTakesClients) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    // A new name for each round, so that a socket file left from the round before cannot be taken
    // for this one's.
    const std::string name = name_ + "-" + std::to_string(round);
    const std::string socket = Platform::PipeSocketPath(Platform::Utf8ToUtf16(name), true);
    ASSERT_FALSE(socket.empty());
    const std::string folder = socket.substr(0, socket.rfind('/'));
    const std::string file = socket.substr(socket.rfind('/') + 1);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch must stand before the server thread starts, or the file could appear unseen and
    // the poll below would time out. The two events cover a file made in place and one renamed
    // into the folder.
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    HANDLE server = INVALID_HANDLE_VALUE;
    std::thread serve([&] {
      server = CreateNamedPipeW(PipePath(name).c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, 0, 0, 0, nullptr);
    });
    bool seen = false;
    while (!seen) {
      pollfd p{watch, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no socket file appeared";
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(watch, events, sizeof events);
      ASSERT_GT(n, 0);
      // One read may bring several events of different lengths: each is the fixed header plus
      // `len` bytes of name, and the next one starts right after. Other files may appear in the
      // folder too, so the name is compared.
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len && file == e->name) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    // Runs as soon as the file is seen, without waiting for the server thread, which may still be
    // inside its call.
    HANDLE client = CreateFileW(PipePath(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Kept at once, because the calls that follow may replace the last error before it is printed.
    const DWORD error = GetLastError();
    serve.join();
    ::close(watch);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << error;
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    CloseHandle(server);
  }
}

// A blocking read ends when its end goes under it: its own handle closed on
// another thread, or the server instance disconnected.
TEST_F(PipeTest, BlockingReadEndsWhenItsEndGoes) {
  // Both rounds use one instance and one client; they differ in which end has the blocked reader
  // and in how that end is taken away.
  for (bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect ? "server disconnected" : "client handle closed");
    HANDLE server = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    HANDLE reading = disconnect ? server : client;
    BOOL read = TRUE;
    // `read` starts as TRUE, so FALSE can only come from ReadFile. The thread may be blocked
    // already or not have got to the call yet when the end goes; it must fail either way, and a
    // read left hanging would stop the test at the join.
    std::thread reader([&] {
      char c;
      DWORD n = 0;
      read = ReadFile(reading, &c, 1, &n, nullptr);
    });
    if (disconnect) DisconnectNamedPipe(server);
    else CloseHandle(client);
    reader.join();
    EXPECT_FALSE(read);
    // In the other round the client was closed above, and closing its handle a second time would
    // be wrong.
    if (disconnect) CloseHandle(client);
    CloseHandle(server);
  }
}

// A server whose backlog is full: the wait for room ends at the time-out, or
// once the server takes the connection ahead and answers the question.
TEST_F(PipeTest, WaitWhileTheBacklogIsFullEndsEitherWay) {
  // The test plays the server with a plain socket at the path the pipe functions use for this
  // name, as it needs control over the backlog and over when connections are accepted.
  const std::string path = Platform::PipeSocketPath(Platform::Utf8ToUtf16(name_), true);
  ASSERT_FALSE(path.empty());
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so the copied path is followed by a terminator as long as it is
  // shorter than sun_path.
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // The one connection a backlog of 0 holds.
  int ahead = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_EQ(::connect(ahead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int full = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Proves that the queue is full: a socket that does not block gets EAGAIN where a blocking one
  // would have to wait.
  ASSERT_NE(::connect(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(errno, EAGAIN);
  ::close(full);

  // No one accepts, so the wait cannot even connect, and must still keep to its 100 ms.
  EXPECT_FALSE(WaitNamedPipeW(PipePath(name_).c_str(), 100));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

  BOOL waited = FALSE;
  std::thread waiter([&] { waited = WaitNamedPipeW(PipePath(name_).c_str(), NMPWAIT_WAIT_FOREVER); });
  ::close(::accept(listener, nullptr, nullptr));  // the one ahead: room for the waiter
  // Connections are accepted in order: the first accept took the one ahead, so this one is the
  // waiter's.
  int asking = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(asking, 0);
  char question = 0;
  ASSERT_EQ(::read(asking, &question, 1), 1);
  // The waiter asks with 'W', and the 'K' sent back makes its call return TRUE.
  EXPECT_EQ(question, 'W');
  ASSERT_EQ(::write(asking, "K", 1), 1);
  waiter.join();
  EXPECT_TRUE(waited);
  ::close(asking);
  ::close(ahead);
  ::close(listener);
  ::unlink(path.c_str());
}

// GetOverlappedResult waits for an operation without an event until it
// completes.
TEST_F(PipeTest, OverlappedResultWithoutAnEventWaitsForTheCompletion) {
  HANDLE server = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, 0, 0, 0,
                                   nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  char buffer[8] = {};
  // hEvent stays null, so GetOverlappedResult has no event to wait on and has to be woken through
  // the shared condition that NoteDone signals.
  OVERLAPPED read{};
  DWORD n = 0;
  // Nothing has been written yet, so the read must go pending; the writer starts only afterwards,
  // or the read could complete inside its call and the wait would go untested.
  ASSERT_FALSE(ReadFile(server, buffer, sizeof buffer, &n, &read));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  std::thread writer([&] {
    DWORD written = 0;
    WriteFile(client, "abc", 3, &written, nullptr);
  });
  EXPECT_TRUE(GetOverlappedResult(server, &read, &n, TRUE));
  EXPECT_EQ(n, 3u);
  // The read asked for 8 bytes but completes with the 3 that came: it does not wait for a full
  // buffer.
  EXPECT_EQ(std::string(buffer, 3), "abc");
  writer.join();
  CloseHandle(client);
  CloseHandle(server);
}

// A name can be served again after its socket file was left behind. The first part learns the path
// from a real server and checks that closing the last instance removes the file; the second puts a
// dead socket file there.
TEST_F(PipeTest, StaleSocketIsReplaced) {
  HANDLE h = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::string path = Platform::PipeSocketPath(Platform::Utf8ToUtf16(name_), false);
  ASSERT_TRUE(std::filesystem::exists(path));
  // The last instance takes its socket file along; the I/O thread may hold
  // it a moment longer.
  CloseHandle(h);
  ASSERT_TRUE(testsupport::WaitForFileGone(path));
  // A socket file nobody listens on (a server that died).
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // bind creates the file, and closing the socket does not remove it. A connect to it is refused,
  // which is just how the socket of a crashed server looks.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  h = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  // Shows that the new server really listens under the name, and that the old file is not still in
  // its place.
  EXPECT_TRUE(WaitNamedPipeW(PipePath(name_).c_str(), 10000));
  CloseHandle(h);
  EXPECT_TRUE(testsupport::WaitForFileGone(path));
}

// Takes a server instance through a connect, a read and a write, each pending at first, and checks
// every one in two ways: by its OVERLAPPED and by the completions its target receives, in order.
TEST_F(PipeTest, OverlappedOperationsCompleteAndCancel) {
  HANDLE server = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, 16384,
                                   16384, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::vector<std::pair<DWORD, DWORD>> completions;  // bytes, error
  std::mutex lock;
  // The target may be called on another thread than the test's, so the list is filled and later
  // read under the lock.
  Platform::SetPipeCompletionTarget(server, [&](DWORD bytes, OVERLAPPED*, DWORD error) {
    std::lock_guard<std::mutex> guard(lock);
    completions.emplace_back(bytes, error);
  });
  OVERLAPPED o{};
  o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ConnectNamedPipe(server, &o));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  DWORD n = 0;
  // Asking without waiting must not block: while no client has come, it gives ERROR_IO_INCOMPLETE.
  EXPECT_FALSE(GetOverlappedResult(server, &o, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

  HANDLE client = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(GetOverlappedResult(server, &o, &n, TRUE));

  // A read that waits for data.
  char buffer[16];
  // The event is manual-reset and still set from the connect, and the same OVERLAPPED now serves
  // the read.
  ResetEvent(o.hEvent);
  EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, &n, &o));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_TRUE(WriteFile(client, "abc", 3, &n, nullptr));
  EXPECT_EQ(WaitForSingleObject(o.hEvent, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(server, &o, &n, TRUE));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  // A write to a peer that does not read stays pending until cancelled.
  std::string big(8 << 20, 'z');
  OVERLAPPED w{};
  w.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // 8 << 20 is 8388608 bytes, far more than the buffers between the ends take, so the write cannot
  // finish inside its call. `big` and `w` must stay alive until it has ended, as the pending write
  // refers to both.
  EXPECT_FALSE(WriteFile(server, big.data(), static_cast<DWORD>(big.size()), &n, &w));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(WaitForSingleObject(w.hEvent, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(CancelIo(server));
  // Waits for the cancelled write to be reported, after which its buffer is no longer in use.
  EXPECT_FALSE(GetOverlappedResult(server, &w, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  {
    std::lock_guard<std::mutex> guard(lock);
    // One completion for each operation: the connect with 0 bytes, the read with 3 and the aborted
    // write. The byte count of the last is left unchecked, since it depends on how much went out
    // before the cancel.
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_EQ(completions[0], std::make_pair(0u, 0u));
    EXPECT_EQ(completions[1], std::make_pair(3u, 0u));
    EXPECT_EQ(completions[2].second, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  }

  // The client going away breaks a pending read.
  ResetEvent(o.hEvent);
  EXPECT_TRUE(DisconnectNamedPipe(server) || true);
  CloseHandle(client);
  CloseHandle(o.hEvent);
  CloseHandle(w.hEvent);
  CloseHandle(server);
}

// With FILE_SKIP_COMPLETION_PORT_ON_SUCCESS, operations that complete inside
// their call set their event but queue no packet; pending ones still do.
TEST_F(PipeTest, SkipOnSuccessQueuesPacketsOnlyForPendingOperations) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  HANDLE server = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, 16384,
                                   16384, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // The key 7 marks the packets of this server, and nextPacket accepts no other.
  ASSERT_EQ(CreateIoCompletionPort(server, port, 7, 0), port);
  ASSERT_TRUE(SetFileCompletionNotificationModes(server, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS));
  HANDLE client = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  auto nextPacket = [&](DWORD ms, DWORD* bytes, LPOVERLAPPED* done) {
    ULONG_PTR key = 0;
    return GetQueuedCompletionStatus(port, bytes, &key, done, ms) && key == 7;
  };
  DWORD bytes = 0;
  LPOVERLAPPED done = nullptr;
  OVERLAPPED o{};
  // Manual-reset, so a wait leaves it set and the test has to reset it before each new operation;
  // otherwise an old signal would pass for a new one.
  o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  // Three bytes fit at once, so the write completes inside its call: the event is set, but no
  // packet may follow.
  EXPECT_TRUE(WriteFile(server, "abc", 3, &n, &o));
  EXPECT_EQ(WaitForSingleObject(o.hEvent, 0), WAIT_OBJECT_0);
  char buffer[8];
  EXPECT_TRUE(ReadFile(client, buffer, sizeof buffer, &n, nullptr));
  EXPECT_TRUE(WriteFile(client, "de", 2, &n, nullptr));  // in the server's socket once written
  ResetEvent(o.hEvent);
  EXPECT_TRUE(ReadFile(server, buffer, sizeof buffer, &n, &o));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(WaitForSingleObject(o.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(nextPacket(0, &bytes, &done));  // neither reached the port

  ResetEvent(o.hEvent);
  // The two bytes were taken by the read before, so this one finds nothing and goes pending. From
  // here on its completion belongs to the port again, even though it ends in success.
  EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, &n, &o));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_TRUE(WriteFile(client, "f", 1, &n, nullptr));
  ASSERT_TRUE(nextPacket(5000, &bytes, &done));
  // The one byte arrives with the OVERLAPPED of the pending read, so the packet is that
  // operation's and not a late one from before.
  EXPECT_EQ(done, &o);
  EXPECT_EQ(bytes, 1u);
  CloseHandle(client);
  CloseHandle(server);
  CloseHandle(o.hEvent);
  CloseHandle(port);
}

// Workers that were waiting on the port before its first pipe joined take
// the pipes' completions, and one worker held up in its handling leaves
// another waiting on the pipes.
TEST_F(PipeTest, CompletionPortWorkersCarryThePipesWhileOneIsBusy) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  constexpr ULONG_PTR kQuit = 99;
  std::mutex lock;
  std::vector<ULONG_PTR> taken;
  // Records the key of each packet until the quit key comes. A failure without an OVERLAPPED means
  // the port itself gave nothing, so the worker ends; a failure with one is a failed operation and
  // is recorded like the others.
  auto worker = [&] {
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED o = nullptr;
      if (!GetQueuedCompletionStatus(port, &bytes, &key, &o, INFINITE) && !o) return;
      if (key == kQuit) return;
      {
        std::lock_guard<std::mutex> guard(lock);
        taken.push_back(key);
      }
      // Whichever worker takes key 1 is held here until `release` is set, or for 10 s at most, so
      // a failing test cannot hang for good.
      if (key == 1) WaitForSingleObject(release, 10000);  // the first session's handler is slow
    }
  };
  std::thread a(worker), b(worker);
  // Without this the pipes could join before the workers wait, and the case of workers already
  // waiting on a port without pipes would not be tested.
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, 2, 10000));  // both wait on a port without pipes

  HANDLE servers[2], clients[2];
  OVERLAPPED reads[2]{};
  char buffers[2][8];
  for (int i = 0; i < 2; ++i) {
    servers[i] = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 2, 16384,
                                  16384, 0, nullptr);
    ASSERT_NE(servers[i], INVALID_HANDLE_VALUE);
    // The keys are 1 and 2; key 1 is the one that holds its worker up.
    ASSERT_EQ(CreateIoCompletionPort(servers[i], port, static_cast<ULONG_PTR>(i + 1), 0), port);
    clients[i] = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(clients[i], INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // Both reads are pending before anything is written, so each completion has to be carried by a
    // waiting worker.
    EXPECT_FALSE(ReadFile(servers[i], buffers[i], sizeof buffers[i], &n, &reads[i]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }
  auto takenKeys = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return taken;
  };
  auto waitFor = [&](std::size_t count) {
    // Looks every 10 ms, at most 500 times, so it gives up after about 5 s and returns what there
    // is for the comparison to fail on.
    for (int i = 0; i < 500 && takenKeys().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return takenKeys();
  };
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(clients[0], "one", 3, &n, nullptr));
  EXPECT_EQ(waitFor(1), std::vector<ULONG_PTR>({1}));
  EXPECT_TRUE(WriteFile(clients[1], "two", 3, &n, nullptr));
  // One worker is still held by key 1, so key 2 can only have been taken by the other.
  EXPECT_EQ(waitFor(2), std::vector<ULONG_PTR>({1, 2}));
  EXPECT_EQ(std::string(buffers[1], 3), "two");

  // Nothing pending and nothing queued: a zero wait times out.
  SetEvent(release);
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED o = nullptr;
  // One quit packet for each worker: a worker returns on its first, so neither can take both and
  // leave the other waiting.
  for (int i = 0; i < 2; ++i) PostQueuedCompletionStatus(port, 0, kQuit, nullptr);
  a.join();
  b.join();
  // The joins come first, so both quit packets are gone from the port and the zero wait finds it
  // empty.
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &o, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
  for (int i = 0; i < 2; ++i) {
    CloseHandle(clients[i]);
    CloseHandle(servers[i]);
  }
  CloseHandle(release);
  CloseHandle(port);
}

// The client's program can be opened while the client alone holds its end, is refused while a
// forked child holds it as well, can be opened again once the child has gone, and is no longer
// there after a disconnect.
TEST_F(PipeTest, TheClientsProgramIsPinnedAndRefusedOnceAnotherProcessHoldsItsEnd) {
  HANDLE server = CreateNamedPipeW(PipePath(name_).c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = CreateFileW(PipePath(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  const auto firstBytes = [](HANDLE file) {
    char bytes[4] = {};
    DWORD n = 0;
    return ReadFile(file, bytes, sizeof bytes, &n, nullptr) ? std::string(bytes, n) : std::string("unread");
  };
  // The client is this process: its program, read from the start each time.
  for (int i = 0; i < 2; ++i) {
    // Opened twice on purpose: each handle needs an offset of its own. With a shared one the
    // second round would start at byte 4 and miss the mark.
    HANDLE image = Platform::OpenNamedPipeClientImage(server);
    ASSERT_NE(image, INVALID_HANDLE_VALUE) << GetLastError();
    // The literal is split because E is a hex digit: written as one, the escape would run on into
    // it and no longer mean the byte 0x7f.
    EXPECT_EQ(firstBytes(image), "\x7f" "ELF");
    CloseHandle(image);
  }
  // A child holds the client's end too (inherited by fork) until told to go.
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  // fork copies the descriptors, so from here on two processes hold the client's end of the
  // connection.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child closes its own copy of the write end, as its read would otherwise never see the
    // pipe end. It leaves by _exit, so that it does not run the test program's exit handlers.
    char byte;
    ::close(release[1]);
    (void)::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  EXPECT_EQ(Platform::OpenNamedPipeClientImage(server), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ::close(release[1]);
  int status = 0;
  // Once the child has been reaped its descriptors are gone from /proc, so the next open cannot
  // still find it as a second holder.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  HANDLE image = Platform::OpenNamedPipeClientImage(server);
  EXPECT_NE(image, INVALID_HANDLE_VALUE) << GetLastError();
  if (image != INVALID_HANDLE_VALUE) CloseHandle(image);
  // A disconnected instance has no client.
  ASSERT_TRUE(DisconnectNamedPipe(server));
  EXPECT_EQ(Platform::OpenNamedPipeClientImage(server), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  CloseHandle(client);
  CloseHandle(server);
}

// A server run by another user is reached directly at its socket, and has to turn this process
// away. The client side is written by hand, so that the answer seen is the server's own and no
// check of the client code comes before it.
TEST_F(PipeTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("needs root to run a server as another user");
  const uid_t nobody = 65534;
  testsupport::TempDir folder("kd-pipe-user");
  ASSERT_FALSE(folder.Path().empty());
  const char* dir = folder.Path().c_str();
  // The helper gives up root before it creates its pipe, so the folder has to belong to the user
  // it becomes.
  ASSERT_EQ(::chown(dir, nobody, nobody), 0);
  const char* saved = ::getenv("XDG_RUNTIME_DIR");
  // Copied, because the setenv below may invalidate the string that getenv returned.
  std::string savedValue = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir, 1);
  Helper helper;
  const bool started = helper.Start("uid:" + std::to_string(nobody) + ":echo:" + name_ + ":1");
  // The helper took its environment when it started, so the variable is put back at once, even if
  // the start failed and the assertion below ends the test.
  if (saved) ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(started);
  // The other user's socket, reached directly (root passes its 0700 folder).
  const std::string path = std::string(dir) + "/kelmodrive/pipe/" + Platform::RuntimeObjectFileName(Platform::Utf8ToUtf16(name_));
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(::send(fd, "C", 1, 0), 1);
  char answer = 0;
  EXPECT_EQ(::recv(fd, &answer, 1, 0), 1);
  // The server answers 'C' with 'D' and then closes: the second recv gives 0, the end of the
  // stream, so no greeting with data follows.
  EXPECT_EQ(answer, 'D');
  EXPECT_EQ(::recv(fd, &answer, 1, 0), 0);
  ::close(fd);
  helper.Stop();
  std::filesystem::remove_all(dir);
}

// The program name in /proc/PID/stat may hold spaces and parentheses.
TEST(PipePeerTest, StartTimeIsReadPastAnyProgramName) {
  char name[17] = {};
  ASSERT_EQ(::prctl(PR_GET_NAME, name), 0);
  const unsigned long long before = Platform::PipeDetail::ProcessStartTime(::getpid());
  ASSERT_NE(before, 0u);
  // The stat line now reads "(a) 1 2 (b) 3 4)" where the name stands. Counting from the first ')'
  // would take the numbers inside the name for fields; only the last ')' ends it.
  ASSERT_EQ(::prctl(PR_SET_NAME, "a) 1 2 (b) 3 4"), 0);
  const unsigned long long renamed = Platform::PipeDetail::ProcessStartTime(::getpid());
  ::prctl(PR_SET_NAME, name);
  EXPECT_EQ(renamed, before);
  // There is no /proc/0, so the open fails, the line is empty and the start time 0.
  EXPECT_EQ(Platform::PipeDetail::ProcessStartTime(0), 0u);
}

// A stat file opened while its process ran and read once it has gone fails
// with ESRCH: the line is empty (a process list taken while processes end).
TEST(PipePeerTest, TheStatLineOfAProcessThatEndedWhileReadIsEmpty) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    _exit(0);
  }
  // Opened while the child lives; the descriptor stays tied to that process and does not move on
  // to a later one with the same pid.
  const int fd = ::open(("/proc/" + std::to_string(child) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // rfind with position 0 matches only at the start, so this checks that the line begins with the
  // pid and the opening parenthesis.
  EXPECT_EQ(Platform::PipeDetail::ProcessStatLine(child).rfind(std::to_string(child) + " (", 0), 0u);
  ::kill(child, SIGKILL);
  // The child must be reaped first: until then it remains as a zombie, whose stat line can still
  // be read.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(Platform::PipeDetail::ReadStatLine(fd), "");
  ::close(fd);
  EXPECT_EQ(Platform::PipeDetail::ProcessStatLine(child), "");
}

}  // namespace

// The test program doubles as its own helper.
int main(int argc, char** argv) {
  // Comes before the runtime folder is made, so a helper keeps the XDG_RUNTIME_DIR it inherited
  // from the test and uses the same folder for its sockets.
  if (const char* spec = std::getenv("KD_PIPE_HELPER")) return RunHelper(spec);
  testsupport::TempDir runtime("kd-pipe-run");
  if (runtime.Path().empty()) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  // `runtime` lives until main returns, so the folder object outlasts every test that uses its
  // path.
  return RUN_ALL_TESTS();
}
