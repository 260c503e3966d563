// The pipe server with clients in helper processes and in this one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "PipeTestSupport.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/PathMap.h"
#include "pipe/OrbPipeServer.h"
#include "pipe/PipeChannel.h"
#include "pipe/PipeClient.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace {

using namespace PipeTest;
using namespace OrbPipe;

// Also travels inside helper mode strings, which are split at ':', so it must not contain a colon.
constexpr char kKey[] = "server-key-01234";

// Every call gives a new name, such as "kd-server-hello-4213-0" and then one ending in "-1", so a
// test must keep the result to reach the same pipe again. The counter has no lock; the tests call
// this from their main thread.
std::u16string UniqueName(const char* what) {
  static int counter = 0;
  return Platform::Utf8ToUtf16(std::string("kd-server-") + what + "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++));
}

// Collects frames from callback threads for the test thread to check. The tests look into frames
// without the lock only after Stop or Disconnect, when no callback adds to it any more. It is
// declared before the server or channel that reports to it, so it outlives them.
struct Calls {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::tuple<UINT32, std::u16string, std::string>> frames;
  void Add(UINT32 command, std::u16string_view name, std::span<const BYTE> payload) {
    std::lock_guard<std::mutex> guard(lock);
    // The name and payload are views of memory owned elsewhere, so copies are stored.
    frames.emplace_back(command, std::u16string(name), std::string(payload.begin(), payload.end()));
    changed.notify_all();
  }
  // Returns as soon as at least count frames are there, or false after ms milliseconds. Surplus
  // frames do not fail it, so the tests compare the exact number afterwards.
  bool WaitFor(std::size_t count, int ms = 10000) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return frames.size() >= count; });
  }
};

// The path of the running program in the form in which the server reports a client's image.
// Helpers run this same program, so it holds for them too.
std::string SelfImage() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  // readlink adds no terminating NUL, so the length comes from its result; a failure gives an
  // empty path.
  return Platform::Utf16ToUtf8(Platform::FromNativePath(std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0)));
}

TEST(OrbPipeServerTest, FramesFromAnotherProcessReachTheCallbackPlainAndEnciphered) {
  for (const std::string key : {"", kKey}) {
    SCOPED_TRACE(key.empty() ? "plain" : "enciphered");
    const std::u16string name = UniqueName("hello");
    Calls calls;
    // Filled by the filter on a server thread without a lock, and read only after Stop.
    std::vector<CString> images;
    OrbPipeServer server;
    std::shared_ptr<OrbSecurity::IOrbEnDecrypter> cipher;
    if (!key.empty()) cipher = std::make_shared<OrbSecurity::OrbAesBase64EnDecrypter>(kKey);
    ASSERT_EQ(server.Start(
                  name, [&](UINT32 c, std::u16string_view n, OverlappedSession*, std::span<const BYTE> p) { calls.Add(c, n, p); },
                  [&](CString image) {
                    images.push_back(image);
                    return true;
                  },
                  cipher),
              0u);
              // Start returns before its workers have put up the listening instances, so a client
              // that came at once might find no pipe.
              WaitServed(name);
    Helper helper;
    ASSERT_TRUE(helper.Start("hello:" + Platform::Utf16ToUtf8(name) + ":abc:" + key, false));
    // The helper's exit code tells the step that failed: 20 for the connection, 21 for the send.
    EXPECT_EQ(helper.Join(), 0);
    ASSERT_TRUE(calls.WaitFor(1));
    server.Stop();
    ASSERT_EQ(calls.frames.size(), 1u);
    // Command 7 and "xyz" are fixed in the helper's hello mode; "abc" is the session name from the
    // mode string, which the server learns from the hello frame.
    EXPECT_EQ(calls.frames[0], std::make_tuple(7u, std::u16string(u"abc"), std::string("xyz")));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(images[0].GetString())), SelfImage());
  }
}

TEST(OrbPipeServerTest, RejectedClientIsDroppedBeforeAnyFrame) {
  const std::u16string name = UniqueName("filter");
  Calls calls;
  OrbPipeServer server;
  ASSERT_EQ(server.Start(
                name, [&](UINT32 c, std::u16string_view n, OverlappedSession*, std::span<const BYTE> p) { calls.Add(c, n, p); },
                [](CString) { return false; }, nullptr),
            0u);
            WaitServed(name);
  Helper helper;
  ASSERT_TRUE(helper.Start("hello:" + Platform::Utf16ToUtf8(name) + ":abc:", false));
  // The exit code is ignored, since the drop may reach the helper while it connects, while it
  // sends, or after it has finished.
  helper.Join();
  // That no frame arrives can only be shown by waiting a while, here 300 ms.
  EXPECT_FALSE(calls.WaitFor(1, 300));
  server.Stop();
}

TEST(OrbPipeServerTest, EncipheringServerTakesAPlainHelloButDropsPlainData) {
  const std::u16string name = UniqueName("mixed");
  Calls calls;
  OrbPipeServer server;
  auto cipher = std::make_shared<OrbSecurity::OrbAesBase64EnDecrypter>(kKey);
  ASSERT_EQ(server.Start(
                name, [&](UINT32 c, std::u16string_view n, OverlappedSession*, std::span<const BYTE> p) { calls.Add(c, n, p); },
                nullptr, cipher),
            0u);
            WaitServed(name);
  // Opened as a bare pipe so that the test can put plain and enciphered frames into one
  // connection.
  HANDLE pipe = CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::vector<BYTE> hello = HelloPayload(u"plain");
  // The introduction is plain although the server has a cipher; "kept" is later reported under the
  // name "plain", which shows that it was accepted.
  std::vector<BYTE> stream = BuildFrame(hello.data(), static_cast<UINT32>(hello.size()), kFrameKindHello, 0, 1, nullptr, false);
  for (auto [text, enciphered] : {std::pair<std::string, bool>{"dropped", false}, {"kept", true}}) {
    auto frame = BuildFrame(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()), kFrameKindData,
                            enciphered ? 2 : 1, 1, cipher.get(), enciphered);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(WriteAll(pipe, stream));
  // Frames of one client are handled in order: the plain one went before the kept one.
  ASSERT_TRUE(calls.WaitFor(1));
  // Closed only after the wait, so that the client leaving cannot cut off the frame under test.
  CloseHandle(pipe);
  server.Stop();
  ASSERT_EQ(calls.frames.size(), 1u);
  EXPECT_EQ(calls.frames[0], std::make_tuple(2u, std::u16string(u"plain"), std::string("kept")));
}

// Two replies to one frame: after a long first reply still in flight the
// second waits for it; after a short one written at once it is written at
// once too. Either way both arrive in order and the session reads again.
TEST(OrbPipeServerTest, SecondReplyToOneFrameFollowsTheFirst) {
  struct Case {
    std::size_t firstSize;
    // True allows ERROR_IO_PENDING from Send but does not demand it, because the outcome depends
    // on how fast the client reads.
    bool secondWaits;
  };
  for (const Case c : {Case{2 << 20, true}, Case{100, false}}) {  // 2 MiB: longer than the pipe's buffer
    SCOPED_TRACE(c.firstSize);
    const std::u16string name = UniqueName("twice");
    OrbPipeServer server;
    const std::string first(c.firstSize, 'b');
    ASSERT_EQ(server.Start(
                  name,
                  [&](UINT32 command, std::u16string_view, OverlappedSession* s, std::span<const BYTE>) {
                    // Runs inside the callback, so both replies are handed over before this
                    // frame's callback returns.
                    const UINT32 sent = server.Send(s, reinterpret_cast<const BYTE*>(first.data()),
                                                    static_cast<UINT32>(first.size()), command);
                    EXPECT_TRUE(sent == 0 || (c.secondWaits && sent == ERROR_IO_PENDING)) << sent;
                    // A busy machine can let the reader drain the first reply
                    // before the second is sent; only then is it written at once.
                    const UINT32 second = server.Send(s, reinterpret_cast<const BYTE*>("second"), 6, command + 1);
                    EXPECT_TRUE(second == 0 || (c.secondWaits && second == ERROR_IO_PENDING)) << second;
                  },
                  nullptr, nullptr),
              0u);
    WaitServed(name);
    Calls received;
    PipeChannel channel;
    ASSERT_EQ(channel.Connect(name, u"me",
                              [&](UINT32 command, std::u16string_view n, std::span<const BYTE> p) { received.Add(command, n, p); },
                              nullptr),
              0u);
    ASSERT_EQ(channel.Send(reinterpret_cast<const BYTE*>("go"), 2, kFrameKindData, 10), 0u);
    ASSERT_TRUE(received.WaitFor(2));
    // Sent only after both replies to the first request have arrived, so its answers prove that
    // the session went back to reading.
    ASSERT_EQ(channel.Send(reinterpret_cast<const BYTE*>("go"), 2, kFrameKindData, 20), 0u);
    ASSERT_TRUE(received.WaitFor(4));
    channel.Disconnect();
    server.Stop();
    ASSERT_EQ(received.frames.size(), 4u);
    EXPECT_EQ(std::get<0>(received.frames[0]), 10u);
    // Comparing the whole text shows that a 2 MiB reply arrives unbroken, with no bytes of the
    // second reply mixed in.
    EXPECT_EQ(std::get<2>(received.frames[0]), first);
    EXPECT_EQ(std::get<0>(received.frames[1]), 11u);
    EXPECT_EQ(std::get<2>(received.frames[1]), "second");
    EXPECT_EQ(std::get<0>(received.frames[2]), 20u);
    EXPECT_EQ(std::get<0>(received.frames[3]), 21u);
  }
}

TEST(OrbPipeServerTest, ManyClientsAndConcurrentRequestsGetTheirOwnReplies) {
  const std::u16string name = UniqueName("many");
  OrbPipeServer server;
  ASSERT_EQ(server.Start(
                name,
                [&](UINT32 c, std::u16string_view n, OverlappedSession* s, std::span<const BYTE> p) {
                  // The answer carries the session name and the request, such as "c0/x", so a
                  // reply that went to the wrong client or request shows up in the text.
                  std::string answer = Platform::Utf16ToUtf8(n) + "/" + std::string(p.begin(), p.end());
                  server.Send(s, reinterpret_cast<const BYTE*>(answer.data()), static_cast<UINT32>(answer.size()), c);
                },
                nullptr, nullptr),
            0u);
            WaitServed(name);
  // Clients one after another, past the five listening instances.
  for (int i = 0; i < 7; ++i) {
    // A new client each time round, destroyed at the end of the pass, so the server has to put up
    // replacements for used instances to serve all seven.
    PipeClient client;
    const std::u16string session = u"c" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    ASSERT_EQ(client.Connect(name, session, 1000, nullptr), 0u) << i;
    BYTE* reply = nullptr;
    UINT32 length = 0;
    ASSERT_EQ(client.Transact(reinterpret_cast<const BYTE*>("x"), 1, &reply, &length, 5000), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), Platform::Utf16ToUtf8(session) + "/x");
    ::operator delete(reply);
  }
  // Several threads on one client.
  PipeClient shared;
  ASSERT_EQ(shared.Connect(name, u"shared", 1000, nullptr), 0u);
  // Counted by several threads at once, hence atomic.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is copied because the loop changes it while threads run. The client and the counter are
    // shared by reference, so the threads must be joined before either goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each of the 300 requests has its own text, such as "3.17", so a reply handed to the
        // wrong waiting thread counts as wrong.
        const std::string request = std::to_string(t) + "." + std::to_string(i);
        BYTE* reply = nullptr;
        UINT32 length = 0;
        // The result is tested first: after a failure the comparison is skipped, so no string is
        // built from a null reply.
        if (shared.Transact(reinterpret_cast<const BYTE*>(request.data()), static_cast<UINT32>(request.size()), &reply,
                            &length, 5000) != 0 ||
            std::string(reinterpret_cast<char*>(reply), length) != "shared/" + request)
          ++wrong;
        ::operator delete(reply);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  shared.Close();
  server.Stop();
}

TEST(OrbPipeServerTest, NameServedByAnotherProcessIsNotTaken) {
  const std::u16string name = UniqueName("taken");
  Helper helper;
  // The helper reports ready only once its own server is being served, so the name is taken before
  // the next Start.
  ASSERT_TRUE(helper.Start("serve:" + Platform::Utf16ToUtf8(name) + ":"));
  OrbPipeServer server;
  EXPECT_EQ(server.Start(name, nullptr, nullptr, nullptr), ERROR_PIPE_SERVER_EXISTS);
  // Stop after a failed Start must not disturb the other process's pipe, which the request below
  // checks.
  server.Stop();
  // The helper still answers.
  PipeClient client;
  ASSERT_EQ(client.Connect(name, u"me", 1000, nullptr), 0u);
  BYTE* reply = nullptr;
  UINT32 length = 0;
  ASSERT_EQ(client.Transact(reinterpret_cast<const BYTE*>("q"), 1, &reply, &length, 5000), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), "re:q");
  ::operator delete(reply);
}

TEST(OrbPipeServerTest, StopBreaksClientsAndStartServesAgain) {
  const std::u16string name = UniqueName("restart");
  OrbPipeServer server;
  // Kept in a variable so that both starts use the same callback.
  auto echo = [&](UINT32 c, std::u16string_view, OverlappedSession* s, std::span<const BYTE> p) {
    server.Send(s, p.data(), static_cast<UINT32>(p.size()), c);
  };
  ASSERT_EQ(server.Start(name, echo, nullptr, nullptr), 0u);
  WaitServed(name);
  PipeClient client;
  ASSERT_EQ(client.Connect(name, u"me", 1000, nullptr), 0u);
  server.Stop();
  BYTE* reply = nullptr;
  UINT32 length = 0;
  // Any error will do: the send may fail at once, or the wait for a reply may run out after 300
  // ms.
  EXPECT_NE(client.Transact(reinterpret_cast<const BYTE*>("a"), 1, &reply, &length, 300), 0u);
  // Ends the broken connection before the same client object connects again.
  client.Close();
  ASSERT_EQ(server.Start(name, echo, nullptr, nullptr), 0u);
  WaitServed(name);
  ASSERT_EQ(client.Connect(name, u"me", 1000, nullptr), 0u);
  ASSERT_EQ(client.Transact(reinterpret_cast<const BYTE*>("b"), 1, &reply, &length, 5000), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), "b");
  ::operator delete(reply);
  client.Close();
  server.Stop();
}

// One client cannot stall the server: while the owner's callback is held
// on a frame of one client, another client's requests are answered.
TEST(OrbPipeServerTest, CallbackHeldForOneClientDoesNotDelayAnother) {
  const std::u16string name = UniqueName("held");
  std::mutex lock;
  std::condition_variable changed;
  // Both flags are guarded by lock. The callback sets holding, and the test sets release.
  bool holding = false, release = false;
  OrbPipeServer server;
  ASSERT_EQ(server.Start(
                name,
                [&](UINT32 c, std::u16string_view n, OverlappedSession* s, std::span<const BYTE> p) {
                  if (n == u"slow") {
                    std::unique_lock<std::mutex> guard(lock);
                    holding = true;
                    changed.notify_all();
                    // Waiting gives up the mutex, so the test can see holding and later set
                    // release while this callback stays blocked.
                    changed.wait(guard, [&] { return release; });
                  }
                  server.Send(s, p.data(), static_cast<UINT32>(p.size()), c);
                },
                nullptr, nullptr),
            0u);
  WaitServed(name);
  PipeClient slow, quick;
  ASSERT_EQ(slow.Connect(name, u"slow", 1000, nullptr), 0u);
  ASSERT_EQ(quick.Connect(name, u"quick", 1000, nullptr), 0u);
  HANDLE held = nullptr;
  // Returns without waiting for the answer; the handle is signalled when the reply is there.
  ASSERT_EQ(slow.SendRequest(reinterpret_cast<const BYTE*>("s"), 1, &held), 0u);
  {
    std::unique_lock<std::mutex> guard(lock);
    // The quick client's requests prove something only while the slow callback is really blocked,
    // so the test waits for that first.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return holding; }));
  }
  for (int i = 0; i < 20; ++i) {
    BYTE* reply = nullptr;
    UINT32 length = 0;
    // The slow callback stays blocked until this loop is over, so a server that ran callbacks one
    // at a time would time out here.
    ASSERT_EQ(quick.Transact(reinterpret_cast<const BYTE*>("q"), 1, &reply, &length, 10000), 0u) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), "q");
    ::operator delete(reply);
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    // Changed under the lock, so the waiting callback cannot miss it between its check and its
    // sleep.
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
  BYTE* reply = nullptr;
  UINT32 length = 0;
  // Takes the finished reply for the handle; the buffer then belongs to the test, which frees it.
  EXPECT_EQ(slow.TakeReply(held, &reply, &length), 0u);
  ::operator delete(reply);
  slow.Close();
  quick.Close();
  server.Stop();
}

// A client that sends requests and never reads the replies is dropped once
// its replies pile up; meanwhile and after, other clients are answered.
TEST(OrbPipeServerTest, ClientThatNeverReadsItsRepliesIsDroppedAndDelaysNobody) {
  const std::u16string name = UniqueName("deaf");
  OrbPipeServer server;
  // Each one-byte request brings 60000 bytes that nobody reads, so the pipe fills after a few
  // requests and further replies have to queue.
  const std::string big(60000, 'r');
  ASSERT_EQ(server.Start(
                name,
                [&](UINT32 c, std::u16string_view n, OverlappedSession* s, std::span<const BYTE> p) {
                  // The deaf client gets large replies, which fill its pipe.
                  if (n == u"deaf") server.Send(s, reinterpret_cast<const BYTE*>(big.data()), static_cast<UINT32>(big.size()), c);
                  else server.Send(s, p.data(), static_cast<UINT32>(p.size()), c);
                },
                nullptr, nullptr),
            0u);
  WaitServed(name);
  // A bare pipe handle, because this client must send requests and leave the replies unread.
  HANDLE deaf = CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(deaf, INVALID_HANDLE_VALUE);
  const std::vector<BYTE> hello = HelloPayload(u"deaf");
  std::vector<BYTE> stream = BuildFrame(hello.data(), static_cast<UINT32>(hello.size()), kFrameKindHello, 0, 1, nullptr, false);
  ASSERT_TRUE(WriteAll(deaf, stream));
  PipeClient quick;
  ASSERT_EQ(quick.Connect(name, u"quick", 1000, nullptr), 0u);
  // Requests until the server drops the deaf client (its writes fail).
  bool dropped = false;
  // The bound ends the loop if the server keeps the client; the check after it then fails.
  for (size_t i = 0; i < 10 * kMaxQueuedReplies && !dropped; ++i) {
    auto frame = BuildFrame(reinterpret_cast<const BYTE*>("d"), 1, kFrameKindData, static_cast<UINT32>(i), 1, nullptr, false);
    DWORD written = 0;
    // Once the server has closed its end, the write fails, and that is how the drop is noticed.
    dropped = !WriteFile(deaf, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr);
    BYTE* reply = nullptr;
    UINT32 length = 0;
    // Asked on every pass, so the other client is checked before, during and after the pile-up.
    ASSERT_EQ(quick.Transact(reinterpret_cast<const BYTE*>("q"), 1, &reply, &length, 10000), 0u) << i;
    ::operator delete(reply);
  }
  EXPECT_TRUE(dropped);
  CloseHandle(deaf);
  BYTE* reply = nullptr;
  UINT32 length = 0;
  EXPECT_EQ(quick.Transact(reinterpret_cast<const BYTE*>("z"), 1, &reply, &length, 10000), 0u);
  ::operator delete(reply);
  quick.Close();
  server.Stop();
}

TEST(OrbPipeServerTest, OversizedFrameDropsTheSession) {
  // This limit belongs to the whole process, so it is put back at the end for the tests that
  // follow.
  const UINT32 saved = GetMaxFrameLength();
  SetMaxFrameLength(1000);
  const std::u16string name = UniqueName("cap");
  Calls calls;
  OrbPipeServer server;
  ASSERT_EQ(server.Start(
                name, [&](UINT32 c, std::u16string_view n, OverlappedSession*, std::span<const BYTE> p) { calls.Add(c, n, p); },
                nullptr, nullptr),
            0u);
            WaitServed(name);
  HANDLE pipe = CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // Only a header that announces 4 GiB - 1 bytes.
  std::vector<BYTE> header(kFrameHeaderSize);
  // The announced length is far above the limit of 1000, and no payload follows. The server has to
  // judge by the header alone; one that waited for the payload would keep the connection open.
  WriteFrameHeader({1, 0, kFrameKindData, 0, 0xFFFFFFFFu}, header.data());
  ASSERT_TRUE(WriteAll(pipe, header));
  EXPECT_TRUE(ReadAll(pipe).empty());  // the server closes the connection
  CloseHandle(pipe);
  SetMaxFrameLength(saved);
  server.Stop();
  EXPECT_TRUE(calls.frames.empty());
}

}  // namespace

// Every instance of the name taken: the replacement for a connected
// client's instance cannot be put up. It is tried again once a pause has
// passed (the pause doubling), never at once, and comes up once an
// instance is free again.
TEST(OrbPipeServerTest, ReplacementThatCannotBePutUpIsRetriedAfterAPause) {
  // From here on the pauses of the retry pass only when the test advances this clock.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  // Removes the clock even when an assertion leaves the test early. It is declared before the
  // server and so destroyed after it.
  struct Uninstall {
    ~Uninstall() { Platform::FakeClock::Uninstall(); }
  } uninstall;
  const std::u16string name = UniqueName("full");
  OrbPipeServer server;
  ASSERT_EQ(server.Start(name, nullptr, nullptr, nullptr), 0u);
  ListenRetry& retries = server.ListenRetries();
  // The four instances the workers put up.
  ASSERT_TRUE(retries.WaitForTold(0, 4, 10000));
  std::vector<HANDLE> taken;
  for (;;) {
    // Takes up instances of the same name until the system refuses another with ERROR_PIPE_BUSY,
    // which leaves no room for a replacement.
    HANDLE h = CreateNamedPipeW(PipePath(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
      break;
    }
    taken.push_back(h);
  }
  struct Close {
    // A reference to the list, so the handle closed and removed further down is not closed a
    // second time.
    std::vector<HANDLE>& handles;
    ~Close() {
      for (HANDLE h : handles) CloseHandle(h);
    }
  } close{taken};
  ASSERT_FALSE(taken.empty());

  // Occupies one of the listening instances, which makes the server look for a replacement while
  // the name is full.
  HANDLE client = CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(retries.WaitForTold(1, 4, 10000));
  // The retry's pause (other timed waits may be blocked beside it).
  ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + ListenRetry::kFirstPauseMs));
  // One replacement is still outstanding after the failed attempt.
  EXPECT_EQ(retries.Owed(), 1u);
  // Still full: the attempt after the pause fails and waits twice as long.
  clock.Advance(ListenRetry::kFirstPauseMs);
  ASSERT_TRUE(retries.WaitForTold(2, 4, 10000));
  // The clock has moved on by the first pause, so with a pause of P the attempts fall at 0, P and
  // 3P.
  ASSERT_TRUE(clock.WaitForDeadline(clock.Now() + 2 * ListenRetry::kFirstPauseMs));
  // Time stands still: nothing is tried meanwhile.
  EXPECT_EQ(retries.Owed(), 1u);
  // Frees exactly one instance, enough for the one replacement owed. The attempt still has to wait
  // until the clock reaches its time.
  CloseHandle(taken.back());
  taken.pop_back();
  clock.Advance(2 * ListenRetry::kFirstPauseMs);
  // The failures stay at two and the successes rise to five, so the next attempt worked.
  ASSERT_TRUE(retries.WaitForTold(2, 5, 10000));
  EXPECT_EQ(retries.Owed(), 0u);
  CloseHandle(client);
  server.Stop();
}

namespace {

using namespace PipeTest;
using namespace OrbPipe;

// Builds a plain frame without a cipher; the fixed 1 is its time value.
std::vector<BYTE> Frame(UINT32 kind, UINT32 command, const std::vector<BYTE>& payload) {
  return BuildFrame(payload.data(), static_cast<UINT32>(payload.size()), kind, command, 1, nullptr, false);
}

std::vector<BYTE> Hello(std::u16string_view name) { return Frame(kFrameKindHello, 0, HelloPayload(name)); }

// The identity and the introduced name are checked together; only an
// admitted first introduction lets frames through.
TEST(OrbPipeServerSessionCheckTest, NameAndIdentityAreCheckedTogetherAtTheIntroduction) {
  // Each case sends its frames over one connection; routed lists the payloads that may reach the
  // callback.
  struct Case {
    const char* what;
    std::vector<std::vector<BYTE>> frames;
    std::vector<std::string> routed;
  };
  const std::vector<Case> cases = {
      {"admitted name", {Hello(u"good_1"), Frame(0, 1, Bytes("a")), Frame(0, 2, Bytes("b"))}, {"a", "b"}},
      {"refused name", {Hello(u"bad_1"), Frame(0, 1, Bytes("a"))}, {}},
      {"data before the introduction", {Frame(0, 1, Bytes("a")), Hello(u"good_1"), Frame(0, 2, Bytes("b"))}, {}},
      {"second introduction", {Hello(u"good_1"), Frame(0, 1, Bytes("a")), Hello(u"good_2"), Frame(0, 2, Bytes("b"))},
       {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = UniqueName("session");
    Calls calls;
    // The check runs on a server thread, so the list it fills needs a lock.
    std::mutex seenLock;
    std::vector<std::pair<PipeClientIdentity, std::u16string>> seen;
    OrbPipeServer server;
    // Installed before Start, so that it is in place for the first client.
    server.SetSessionCheck([&](const PipeClientIdentity& client, std::u16string_view introduced) {
      std::lock_guard<std::mutex> guard(seenLock);
      seen.emplace_back(client, std::u16string(introduced));
      // Both the name and the user must fit; "bad_1" is refused although it comes from the same
      // user.
      return introduced.starts_with(u"good") && client.uid == ::geteuid();
    });
    ASSERT_EQ(server.Start(name,
                           [&](UINT32 command, std::u16string_view n, OverlappedSession*, std::span<const BYTE> p) {
                             calls.Add(command, n, p);
                           },
                           nullptr, nullptr),
              0u);
    WaitServed(name);
    HANDLE pipe = CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::vector<BYTE> stream;
    // All frames go out in one write, so frames behind the point of refusal may already have
    // reached the server and still must not be routed.
    for (const auto& frame : c.frames) stream.insert(stream.end(), frame.begin(), frame.end());
    ASSERT_TRUE(WriteAll(pipe, stream));
    // Every case but the first ends with the session dropped: the server
    // closes its end. The first is closed by the client once both arrived.
    if (c.routed.size() == 2) {
      // This session stays open, so reading until its end would not return; the test waits for the
      // two frames instead.
      ASSERT_TRUE(calls.WaitFor(2));
    } else {
      // Returns once the server closes the connection, and empty because nothing was sent back.
      EXPECT_TRUE(ReadAll(pipe).empty());
    }
    CloseHandle(pipe);
    server.Stop();
    std::vector<std::string> routed;
    for (const auto& frame : calls.frames) {
      routed.push_back(std::get<2>(frame));
      // Holds for the repeated introduction too: "good_2" does not rename the session.
      EXPECT_EQ(std::get<1>(frame), u"good_1");
    }
    EXPECT_EQ(routed, c.routed);
    std::lock_guard<std::mutex> guard(seenLock);
    // Data sent before the introduction can end the session before the check has run, so the list
    // may be empty.
    if (!seen.empty()) {
      // The pipe was opened in this process, so the identity must show its own process id and
      // image.
      EXPECT_EQ(seen[0].first.pid, static_cast<ULONG>(::getpid()));
      EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(seen[0].first.imagePath.GetString())), SelfImage());
    }
    EXPECT_LE(seen.size(), 1u) << "a second introduction is never checked, it ends the session";
  }
}

TEST(OrbPipeServerSessionCheckTest, ServersOwnFrameCapDropsLongerFrames) {
  const std::u16string name = UniqueName("own-cap");
  Calls calls;
  OrbPipeServer server;
  // A limit for this server alone, so unlike the process-wide one it needs no restoring.
  server.SetMaxFrameLength(100);
  ASSERT_EQ(server.Start(name,
                         [&](UINT32 command, std::u16string_view n, OverlappedSession*, std::span<const BYTE> p) {
                           calls.Add(command, n, p);
                         },
                         nullptr, nullptr),
            0u);
  WaitServed(name);
  HANDLE pipe = CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::vector<BYTE> stream = Hello(u"c");
  // One payload exactly at the limit and one a byte over it. The first passes, so the header does
  // not count towards the limit.
  for (std::size_t size : {100, 101}) {
    // The size doubles as the command, which tells afterwards which frame got through.
    const auto frame = Frame(0, static_cast<UINT32>(size), std::vector<BYTE>(size, 'x'));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(WriteAll(pipe, stream));
  EXPECT_TRUE(ReadAll(pipe).empty());  // dropped at the long frame
  CloseHandle(pipe);
  server.Stop();
  // The frame before the long one is still delivered, although the session ends right after it.
  ASSERT_EQ(calls.frames.size(), 1u);
  EXPECT_EQ(std::get<0>(calls.frames[0]), 100u);
}

}  // namespace
