// Request and reply against a helper server that answers out of order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PipeTestSupport.h"
#include "Platform/Sync/Wait.h"
#include "pipe/PipeClient.h"
#include "security/OrbAesBase64EnDecrypter.h"

namespace {

using namespace PipeTest;
using namespace OrbPipe;

constexpr char kKey[] = "client-key-01234";

// Process id and counter together keep each test's pipe apart from those of other tests and of
// other runs.
std::u16string UniqueName(const char* what) {
  static int counter = 0;
  return Platform::Utf8ToUtf16(std::string("kd-client-") + what + "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++));
}

// Takes over the reply: copies it by its length, with no need of a terminator, then frees it. Call
// it once for each successful Transact and do not use the pointer afterwards.
std::string TakeText(BYTE* reply, UINT32 length) {
  std::string text(reinterpret_cast<const char*>(reply), length);
  ::operator delete(reply);
  return text;
}

// Each test runs twice, with plain frames (false) and with enciphered ones (true). client_ is
// declared last and so is destroyed first, while the helper and the cipher still exist.
class PipeClientTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    name_ = UniqueName("reply");
    const bool enciphered = GetParam();
    // The helper must be serving before Connect is called. An empty key after the last colon goes
    // with the null cipher_ of the plain run.
    ASSERT_TRUE(helper_.Start("reply:" + Platform::Utf16ToUtf8(name_) + ":" + (enciphered ? kKey : "")));
    if (enciphered) cipher_ = std::make_shared<OrbSecurity::OrbAesBase64EnDecrypter>(kKey);
    ASSERT_EQ(client_.Connect(name_, u"tester", 1000, cipher_), 0u);
  }
  std::u16string name_;
  Helper helper_;
  std::shared_ptr<OrbSecurity::IOrbEnDecrypter> cipher_;
  PipeClient client_;
};

// Eight threads share one client and send 320 requests in all, so many are open at once and
// replies must be matched to requests, not to arrival order.
TEST_P(PipeClientTest, RepliesMatchTheirRequestsUnderConcurrency) {
  constexpr int kThreads = 8;
  constexpr int kRequests = 40;
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // No two requests have the same text: "t3-17" must come back as "re:t3-17", so a reply
        // handed to the wrong thread counts as a mismatch.
        const std::string request = "t" + std::to_string(t) + "-" + std::to_string(i);
        BYTE* reply = nullptr;
        UINT32 length = 0;
        if (client_.Transact(reinterpret_cast<const BYTE*>(request.data()), static_cast<UINT32>(request.size()), &reply,
                             &length, 5000) != 0) {
          ++failures;
          // A failed Transact leaves no reply to read or free.
          continue;
        }
        if (TakeText(reply, length) != "re:" + request) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_P(PipeClientTest, TimedOutRequestIsForgottenAndItsLateReplyDropped) {
  BYTE* reply = nullptr;
  UINT32 length = 0;
  EXPECT_EQ(client_.Transact(reinterpret_cast<const BYTE*>("slow"), 4, &reply, &length, 50), WAIT_TIMEOUT);
  // The late answer to "slow" arrives while this one waits; it must not be
  // taken for this request's reply.
  ASSERT_EQ(client_.Transact(reinterpret_cast<const BYTE*>("next"), 4, &reply, &length, 5000), 0u);
  EXPECT_EQ(TakeText(reply, length), "re:next");
  // A timeout of 0 means no waiting at all, not waiting without end.
  EXPECT_EQ(client_.Transact(reinterpret_cast<const BYTE*>("slow0"), 5, &reply, &length, 0), WAIT_TIMEOUT);
}

TEST_P(PipeClientTest, AnAbandonedRequestIsGoneAndItsLateReplyDropped) {
  HANDLE slow = nullptr;
  ASSERT_EQ(client_.SendRequest(reinterpret_cast<const BYTE*>("slow"), 4, &slow), 0u);
  client_.Abandon(slow);
  BYTE* reply = nullptr;
  UINT32 length = 0;
  // The answer to "slow" comes while this one waits, and is not taken for it.
  ASSERT_EQ(client_.Transact(reinterpret_cast<const BYTE*>("next"), 4, &reply, &length, 5000), 0u);
  EXPECT_EQ(TakeText(reply, length), "re:next");
  // Asked only after the round trip of "next", when the late answer has had its chance to arrive:
  // the abandoned handle must still yield an error and not that answer.
  EXPECT_EQ(client_.TakeReply(slow, &reply, &length), ERROR_PIPE_REQUEST_GONE);
}

TEST_P(PipeClientTest, TheReaderEndEventIsSetWhenTheServerGoes) {
  const HANDLE ended = client_.m_channel.ReaderEndEvent();
  ASSERT_NE(ended, nullptr);
  // A timeout of 0 only polls. The event must be unset while the server lives, or the wait after
  // Stop would pass without showing anything.
  EXPECT_EQ(WaitForSingleObject(ended, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  helper_.Stop();
  EXPECT_EQ(WaitForSingleObject(ended, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_P(PipeClientTest, ReplyLongAfterTheRequestStillReachesTheCaller) {
  // A caller watches for its reply briefly, then sleeps on the request's
  // event: a reply 300 ms late must wake it.
  BYTE* reply = nullptr;
  UINT32 length = 0;
  ASSERT_EQ(client_.Transact(reinterpret_cast<const BYTE*>("slow-late"), 9, &reply, &length, 5000), 0u);
  EXPECT_EQ(TakeText(reply, length), "re:slow-late");
}

// A null pointer with length 0 is a valid request, answered by the server's bare prefix of 3
// bytes. After Close, a request must fail with the handle error and not run into its timeout.
TEST_P(PipeClientTest, EmptyRequestGetsItsReplyAndCloseEndsTheClient) {
  BYTE* reply = nullptr;
  UINT32 length = 0;
  ASSERT_EQ(client_.Transact(nullptr, 0, &reply, &length, 5000), 0u);
  EXPECT_EQ(TakeText(reply, length), "re:");
  EXPECT_EQ(client_.Close(), 0u);
  EXPECT_EQ(client_.Transact(reinterpret_cast<const BYTE*>("x"), 1, &reply, &length, 100),
            static_cast<UINT32>(ERROR_INVALID_HANDLE));
}

// The lambda turns the parameter into the test name's suffix, so a failure tells which kind of
// frames it concerns.
INSTANTIATE_TEST_SUITE_P(Frames, PipeClientTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Enciphered" : "Plain"; });

// A missing pipe is reported as such, distinct from the timeout that a busy one gives in the next
// test.
TEST(PipeClientConnectTest, NoServerGivesFileNotFound) {
  PipeClient client;
  EXPECT_EQ(client.Connect(UniqueName("none"), u"tester", 0, nullptr), static_cast<UINT32>(ERROR_FILE_NOT_FOUND));
}

TEST(PipeClientConnectTest, BusyServerIsWaitedForOnceThenTheErrorStands) {
  const std::u16string name = UniqueName("busy");
  Helper helper;
  ASSERT_TRUE(helper.Start("reply:" + Platform::Utf16ToUtf8(name) + "::"));
  // Must stay connected until the end of the test: it occupies the server, which is what makes the
  // second client wait its 100 ms and fail.
  PipeClient first;
  ASSERT_EQ(first.Connect(name, u"first", 0, nullptr), 0u);
  PipeClient second;
  EXPECT_EQ(second.Connect(name, u"second", 100, nullptr), static_cast<UINT32>(ERROR_SEM_TIMEOUT));
}

}  // namespace
