// The header-line callback fed line by line, as libcurl calls it, and the
// response-header hook it drives.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/RequestRegistry.h"
#include "upgrader/httpclient/RequestThread.h"
#include "upgrader/httpclient/ResponseHeaderCallback.h"

namespace {

constexpr std::size_t kAbort = static_cast<std::size_t>(-1);

// A hook that records how often it ran and whether the transfer went on.
class CountingCallback : public ResponseHeaderCallback {
 public:
  CountingCallback(bool withFunction, bool abort)
      : ResponseHeaderCallback(withFunction ? Function([this, abort](const std::shared_ptr<ResponseHeaderCallback>& self) {
                                 ++runs;
                                 self->Resume(abort);  // the function itself decides
                               })
                                            : Function(),
                               false) {}
  void OnTransferContinues(const std::shared_ptr<RequestThread>& thread) override {
    ++continued;
    continuedWith = thread;
  }
  int runs = 0;
  int continued = 0;
  std::shared_ptr<RequestThread> continuedWith;
};

class HeaderLineTest : public ::testing::Test {
 protected:
  void SetUp() override { RequestRegistry::Create(); }

  std::shared_ptr<RequestThread> Worker(std::shared_ptr<ResponseHeaderCallback> callback = nullptr) {
    auto head = std::make_shared<HttpHead>();
    head->url = "https://a.localhost/x";
    head->headerCallback = std::move(callback);
    return RequestThread::Create(nullptr, head, nullptr, nullptr, 0, true);
  }
  static std::size_t Feed(const std::shared_ptr<RequestThread>& worker, std::string line) {
    return RequestThread::OnHeaderLine(line.data(), 1, line.size(),
                                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(worker->GetId())));
  }
  static std::string Header(const std::shared_ptr<RequestThread>& worker, const std::string& name) {
    std::string value = "<absent>";
    worker->GetResponseHeader(name, value);
    return value;
  }
};

TEST_F(HeaderLineTest, LinesAreSplitAtTheFirstColonAndTrimmed) {
  auto worker = Worker();
  const struct {
    const char* line;
    const char* name;  // looked up as given
    const char* value;
  } cases[] = {
      {"Content-Length:   42  \r\n", "content-length", "42"},
      {"Location: https://b.localhost:8443/p?q=1\r\n", "location", "https://b.localhost:8443/p?q=1"},
      {"X-Spaced : v\r\n", "x-spaced ", "v"},  // the space before the colon stays in the name
      {"X-Spaced : v\r\n", "x-spaced", "<absent>"},
      {"X-Empty:\r\n", "x-empty", ""},
  };
  EXPECT_EQ(Feed(worker, "HTTP/1.1 200 OK\r\n"), 17u);
  EXPECT_EQ(worker->FormatResponseHeaders(), "");  // the status line stores nothing
  for (const auto& c : cases) Feed(worker, c.line);
  for (const auto& c : cases) EXPECT_EQ(Header(worker, c.name), c.value) << c.line;
}

TEST_F(HeaderLineTest, TheFirstValueOfANameStays) {
  auto worker = Worker();
  Feed(worker, "Set-Cookie: a=1\r\n");
  Feed(worker, "set-cookie: b=2\r\n");
  EXPECT_EQ(Header(worker, "Set-Cookie"), "a=1");
  EXPECT_EQ(worker->FormatResponseHeaders(), "set-cookie : ......\n");
}

TEST_F(HeaderLineTest, EachHeaderBlockRunsTheHookAndOnlyTheFirstRunsTheWaiters) {
  auto hook = std::make_shared<CountingCallback>(true, false);
  auto waiter = std::make_shared<CountingCallback>(true, false);
  ASSERT_TRUE(hook->AddWaiter(waiter));
  auto worker = Worker(hook);
  // A followed redirect: two responses, each ending in its blank line.
  for (const char* line : {"HTTP/1.1 302 Found\r\n", "Location: https://b.localhost/y\r\n", "X-From: first\r\n",
                           "\r\n", "HTTP/1.1 200 OK\r\n", "X-From: second\r\n", "Content-Length: 3\r\n", "\r\n"}) {
    EXPECT_EQ(Feed(worker, line), std::string(line).size()) << line;
  }
  EXPECT_EQ(hook->runs, 2);
  EXPECT_EQ(hook->continued, 2);
  EXPECT_EQ(hook->continuedWith, worker);
  EXPECT_EQ(waiter->runs, 1);
  EXPECT_EQ(waiter->continued, 1);
  EXPECT_EQ(waiter->continuedWith, nullptr);  // the waiter's own request never ran
  std::string value;
  waiter->GetHeader("x-from", value);  // read through the shared thread
  EXPECT_EQ(value, "first");
  hook->GetHeader("content-length", value);
  EXPECT_EQ(value, "3");
  EXPECT_FALSE(hook->AddWaiter(std::make_shared<CountingCallback>(false, false)));  // after the dispatch
  EXPECT_FALSE(std::make_shared<CountingCallback>(false, false)->AddWaiter(nullptr));
  EXPECT_FALSE(worker->IsCancelled());
}

TEST_F(HeaderLineTest, AHookWithoutFunctionLetsTheTransferGoOn) {
  auto hook = std::make_shared<CountingCallback>(false, false);
  auto worker = Worker(hook);
  EXPECT_EQ(Feed(worker, "\r\n"), 2u);
  EXPECT_EQ(hook->continued, 1);
  EXPECT_FALSE(worker->IsCancelled());
  // Without a hook the blank line only answers its length.
  auto plain = Worker();
  EXPECT_EQ(Feed(plain, "\r\n"), 2u);
}

TEST_F(HeaderLineTest, AnAbortDecisionCancelsTheRequest) {
  auto hook = std::make_shared<CountingCallback>(true, true);
  auto worker = Worker(hook);
  EXPECT_EQ(Feed(worker, "\r\n"), 2u);  // not an error of the header callback
  EXPECT_TRUE(worker->IsCancelled());
  EXPECT_EQ(hook->continued, 0);
  EXPECT_EQ(Feed(worker, "X-Late: 1\r\n"), kAbort);  // the next line ends the transfer
}

TEST_F(HeaderLineTest, LinesOfAGoneOrCancelledRequestAbortTheTransfer) {
  std::string line = "X-A: 1\r\n";
  EXPECT_EQ(RequestThread::OnHeaderLine(line.data(), 1, line.size(), nullptr), kAbort);
  auto worker = Worker();
  const std::uint64_t id = worker->GetId();
  worker->Cancel();
  EXPECT_EQ(Feed(worker, line), kAbort);
  worker.reset();  // unregistered: its id finds nothing
  EXPECT_EQ(RequestThread::OnHeaderLine(line.data(), 1, line.size(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(id))),
            kAbort);
}

}  // namespace
