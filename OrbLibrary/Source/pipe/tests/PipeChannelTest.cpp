// The channel against helper processes: the frame's bytes, the cutting of
// the received stream, enciphering rules, and stopping a blocked send.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "PipeTestSupport.h"
#include "pipe/PipeChannel.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace {

using namespace PipeTest;
using namespace OrbPipe;

// Used twice: passed to the helper on its command line and given to the test's own cipher, so both
// ends hold the same key.
constexpr char kKey[] = "feed-key-0123456";

// The process id keeps test runs going on at the same time apart, and the counter keeps names
// within one run apart, so a test cannot meet the pipe of an earlier case.
std::u16string UniqueName(const char* what) {
  static int counter = 0;
  return Platform::Utf8ToUtf16(std::string("kd-channel-") + what + "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++));
}

// Collects what a channel delivers. The callback and the test body may run on different threads,
// so frames is touched only with lock held.
struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<UINT32, std::vector<BYTE>>> frames;
  // The callback keeps a bare pointer to this object, so the Received must outlive the channel.
  // The tests declare it before the channel, which makes it the later of the two to be destroyed.
  PipeChannelCallback Callback(std::u16string expectedPipe) {
    return [this, expectedPipe](UINT32 command, std::u16string_view pipe, std::span<const BYTE> payload) {
      EXPECT_EQ(pipe, expectedPipe);
      std::lock_guard<std::mutex> guard(lock);
      // The span does not own its bytes, so they are copied before the callback returns.
      frames.emplace_back(command, std::vector<BYTE>(payload.begin(), payload.end()));
      changed.notify_all();
    };
  }
  // Looks at frames before sleeping, so frames that came before the call count too. Gives false
  // after ten seconds; more frames than asked for also satisfy it.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return frames.size() >= count; });
  }
};

// Here the test is the raw pipe server and the helper is the sending side, so the bytes are seen
// as they travel, before a receiving channel has handled them.
TEST(PipeChannelTest, FramesLeaveByteExactPlainAndEnciphered) {
  for (const std::string key : {"", kKey}) {
    SCOPED_TRACE(key.empty() ? "plain" : "enciphered");
    const std::u16string name = UniqueName("bytes");
    HANDLE server = CreateNamedPipeW(PipePath(name).c_str(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    Helper helper;
    ASSERT_TRUE(helper.Start("hello:" + Platform::Utf16ToUtf8(name) + ":abc:" + key, false));
    // A client can connect between the pipe's creation and this call. ConnectNamedPipe then
    // returns FALSE with ERROR_PIPE_CONNECTED, which is a connection all the same.
    ASSERT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    // Returns only when the helper's end has closed, so the hello and the data frame are both in
    // the buffer before the cutting starts.
    const std::vector<BYTE> all = ReadAll(server);
    EXPECT_EQ(helper.Join(), 0);
    CloseHandle(server);

    OrbSecurity::OrbAesBase64EnDecrypter cipher(kKey);
    FrameBuffer frames;
    frames.Append(all.data(), all.size());
    PipeFrameHeader header;
    std::span<const BYTE> payload;
    ASSERT_EQ(frames.Front(header, payload), FrameBuffer::Cut::kFrame);
    EXPECT_EQ(header.command, 0u);
    EXPECT_EQ(header.kind, kFrameKindHello);
    EXPECT_EQ(header.encrypted, key.empty() ? 0 : 1);
    // The name "abc" as little-endian UTF-16 with its terminating zero unit: 4 units of 2 bytes,
    // hence the length of 8 below.
    const std::vector<BYTE> hello = {'a', 0, 'b', 0, 'c', 0, 0, 0};
    if (key.empty()) {
      EXPECT_EQ(header.length, 8u);
      EXPECT_EQ(std::vector<BYTE>(payload.begin(), payload.end()), hello);
    } else {
      OpenedPayload opened = OpenPayload(header, payload, &cipher);
      EXPECT_EQ(std::vector<BYTE>(opened.bytes.begin(), opened.bytes.end()), hello);
    }
    // The clock is read after the frame has arrived, so the stamp may not be later than now, and
    // it must be less than a minute old.
    const UINT64 now = CurrentTimeMs();
    EXPECT_LE(header.timeMs, now);
    EXPECT_GT(header.timeMs + 60000, now);
    // Taken now because the next Front call fills header anew; it marks where the second frame
    // begins in the raw bytes.
    const std::size_t helloSize = kFrameHeaderSize + header.length;
    frames.PopFront();

    ASSERT_EQ(frames.Front(header, payload), FrameBuffer::Cut::kFrame);
    if (key.empty()) {
      // The whole frame, byte by byte.
      std::vector<BYTE> expected = {7, 0, 0, 0};
      // The send time cannot be foretold, so it is taken from the parsed header and laid out again
      // low byte first: 0x0102 gives 02, 01 and six zeros.
      for (int i = 0; i < 8; ++i) expected.push_back(static_cast<BYTE>(header.timeMs >> (8 * i)));
      for (int b : {0, 0, 0, 0, 0, 3, 0, 0, 0, int('x'), int('y'), int('z')}) expected.push_back(static_cast<BYTE>(b));
      EXPECT_EQ(std::vector<BYTE>(all.begin() + helloSize, all.end()), expected);
    } else {
      EXPECT_EQ(header.command, 7u);
      EXPECT_EQ(header.encrypted, 1);
      // Enciphering the same text again must give the same result for this comparison to hold, so
      // the test relies on a cipher without random input.
      const CStringA text = cipher.Encrypt("xyz", 3, nullptr);
      EXPECT_EQ(std::string(payload.begin(), payload.end()), std::string(text.GetString()));
      OpenedPayload opened = OpenPayload(header, payload, &cipher);
      EXPECT_EQ(std::string(opened.bytes.begin(), opened.bytes.end()), "xyz");
    }
    frames.PopFront();
    EXPECT_EQ(frames.Size(), 0u);
  }
}

// Both cases start the helper with the same arguments. The expected lists differ because a channel
// passes on only frames whose enciphering matches its own; 41 and 98 show that empty payloads are
// delivered too.
TEST(PipeChannelTest, StreamIsCutIntoFramesAndMismatchesAreDropped) {
  std::vector<BYTE> a(10000);
  // 13 is odd, so the pattern runs through all 256 byte values before it repeats (i = 20 gives
  // 260, stored as 4), and a lost or shifted piece shows up.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<BYTE>(i * 13);
  struct Case {
    const char* name;
    bool enciphered;
    std::vector<std::pair<UINT32, std::vector<BYTE>>> expected;
  } cases[] = {
      {"plain channel", false, {{11, a}, {21, Bytes("b")}, {22, Bytes("cc")}, {23, Bytes("ddd")}, {41, {}}, {98, {}}}},
      {"enciphered channel", true, {{31, Bytes("secret")}, {99, Bytes("end")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string name = UniqueName("feed");
    Helper helper;
    ASSERT_TRUE(helper.Start("feed:" + Platform::Utf16ToUtf8(name) + ":" + kKey));
    Received received;
    PipeChannel channel;
    std::shared_ptr<OrbSecurity::IOrbEnDecrypter> cipher;
    // Without a cipher the pointer stays null, which makes the channel a plain one.
    if (c.enciphered) cipher = std::make_shared<OrbSecurity::OrbAesBase64EnDecrypter>(kKey);
    ASSERT_EQ(channel.Connect(name, u"me", received.Callback(name), cipher), 0u);
    // The feed's end mark comes last: a stray extra frame would come before it.
    received.WaitFor(c.expected.size());
    channel.Disconnect();
    std::lock_guard<std::mutex> guard(received.lock);
    EXPECT_EQ(received.frames, c.expected);
  }
}

TEST(PipeChannelTest, OversizedFrameEndsTheReader) {
  const UINT32 saved = GetMaxFrameLength();
  SetMaxFrameLength(5000);  // the feed's first frame is 10000 bytes
  const std::u16string name = UniqueName("cap");
  Helper helper;
  ASSERT_TRUE(helper.Start("feed:" + Platform::Utf16ToUtf8(name) + ":" + kKey));
  Received received;
  PipeChannel channel;
  ASSERT_EQ(channel.Connect(name, u"me", received.Callback(name), nullptr), 0u);
  // The feed goes on writing frames and waits for the close: only the cap can end the reader.
  const bool ended = channel.WaitForReaderEnd(10000);
  // Put back only after the wait, because the low cap must still hold when the reader meets the
  // big frame.
  SetMaxFrameLength(saved);
  EXPECT_TRUE(ended);
  channel.Disconnect();
  std::lock_guard<std::mutex> guard(received.lock);
  EXPECT_TRUE(received.frames.empty());
}

// A send blocked on a full pipe must not hold up Disconnect, and Disconnect must set the sending
// thread free.
TEST(PipeChannelTest, DisconnectReleasesASendWaitingOnAFullPipe) {
  const std::u16string name = UniqueName("sink");
  Helper helper;
  ASSERT_TRUE(helper.Start("sink:" + Platform::Utf16ToUtf8(name)));
  PipeChannel channel;
  ASSERT_EQ(channel.Connect(name, u"me", nullptr, nullptr), 0u);
  std::vector<BYTE> big(4 << 20, 'q');  // far more than the socket buffers take
  std::atomic<bool> returned{false};
  // Starts at a value other than 0, so a result that was never written cannot pass for success.
  UINT32 result = 99;
  std::thread sender([&] {
    result = channel.Send(big.data(), static_cast<UINT32>(big.size()), kFrameKindData, 5);
    returned = true;
  });
  // The sink has the first byte of the frame: the send is under way, and the
  // socket buffers cannot take the rest.
  ASSERT_TRUE(helper.child.WaitForOutput("sending\n")) << helper.child.Describe();
  // If the send had already returned, the disconnect below would prove nothing.
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(channel.Disconnect(), 0u);
  sender.join();
  // Read after the join, so there is no race with the sender. The interrupted send is expected to
  // report 0, not an error.
  EXPECT_EQ(result, 0u);
  // Idle again: a send fails with the invalid handle's error.
  EXPECT_EQ(channel.Send(reinterpret_cast<const BYTE*>("x"), 1, kFrameKindData, 1),
            static_cast<UINT32>(ERROR_INVALID_HANDLE));
}

// Disconnect gives 0 on a channel that was never connected and after a failed Connect, so callers
// need not track whether there is something to close.
TEST(PipeChannelTest, NoServerAndNeverConnected) {
  PipeChannel never;
  EXPECT_EQ(never.Disconnect(), 0u);
  PipeChannel channel;
  EXPECT_EQ(channel.Connect(UniqueName("none"), u"me", nullptr, nullptr), static_cast<UINT32>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(channel.Disconnect(), 0u);
}

}  // namespace
