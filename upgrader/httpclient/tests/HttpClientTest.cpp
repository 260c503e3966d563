/*
 * Runs an HttpClient against the fixture's test server and checks which thread a handler hears on,
 * when requests share, replace or wait for one another, how batches run and how the client shuts
 * down. Handlers store what they hear and then raise a counter; a test waits for that counter, or
 * pumps window messages, before it reads the records. Header hooks can hold workers in
 * mid-transfer, which lets a test look at the pool and the queue in a known state. Tests that
 * depend on elapsed time replace the clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "FakeHttpClock.h"
#include "Platform/Window/MessageQueue.h"
#include "WorkerFixture.h"
#include "testsupport/TempDir.h"
#include "upgrader/httpclient/HttpClient.h"
#include "upgrader/httpclient/MultiRequestThread.h"
#include "upgrader/httpclient/ResponseHeaderCallback.h"

namespace {

// A handler that records the thread of each report and can be waited for.
class WaitableHandler : public RecordingHandler {
 public:
  // Stores the thread that writes the request's log, which the tests take as the worker's identity
  // when they ask where a response was reported.
  void Log(const std::string& text) override {
    logThread = std::this_thread::get_id();
    RecordingHandler::Log(text);
  }
  // Passes the result to the handlers waiting on this one, records it, and raises the counter
  // last. A test woken by WaitEnds therefore finds the response and its thread already stored.
  void OnResponse(RequestStatus status, const std::string& text) override {
    NotifyResponse(status, text);
    RecordingHandler::OnResponse(status, text);
    std::lock_guard<std::mutex> guard(lock);
    responseThread = std::this_thread::get_id();
    ++ends;
    changed.notify_all();
  }
  // Errors raise the same counter as responses, so two ends may be one of each.
  void OnError(RequestStatus status, const std::string& text) override {
    NotifyError(status, text);
    RecordingHandler::OnError(status, text);
    std::lock_guard<std::mutex> guard(lock);
    ++ends;
    changed.notify_all();
  }
  // Waits for at least count reports in total since the handler was made, not for count further
  // ones. More may have arrived by the time the test wakes. After 60 seconds the wait fails the
  // test instead of hanging it.
  void WaitEnds(int count) {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return ends >= count; }));
  }
  std::condition_variable changed;
  // Atomic because the window tests read it in their message loops without taking the lock.
  std::atomic<int> ends{0};
  // Written without the lock on the logging thread and loaded by the test, hence atomic.
  std::atomic<std::thread::id> logThread{};
  std::thread::id responseThread{};
};

// Throws before WaitableHandler can count the response, so an end seen on this handler comes from
// OnError.
class ThrowingHandler : public WaitableHandler {
 public:
  void OnResponse(RequestStatus, const std::string&) override { throw std::runtime_error("handler failed"); }
};

// Header hooks that hold their worker until the test lets them go.
class Gates {
 public:
  // The hook's function reports the arrival and returns without deciding, which leaves the
  // transfer held until Resume is called. The function keeps a plain pointer to this object, so
  // the held transfers must have ended before the Gates object is destroyed.
  std::shared_ptr<ResponseHeaderCallback> Make() {
    auto gate = std::make_shared<ResponseHeaderCallback>(
        [this](const std::shared_ptr<ResponseHeaderCallback>&) {
          std::lock_guard<std::mutex> guard(m_lock);
          ++m_arrived;
          m_changed.notify_all();
        },
        false);
    m_gates.push_back(gate);
    return gate;
  }
  void WaitArrived(int count) {
    std::unique_lock<std::mutex> guard(m_lock);
    ASSERT_TRUE(m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_arrived >= count; }));
  }
  // Lets the transfers go on, since false means no abort. It covers the gates made so far,
  // including those whose request still waits in the queue. The list has no lock of its own: Make
  // and OpenAll are both called from the test's thread.
  void OpenAll() {
    for (const auto& gate : m_gates) gate->Resume(false);
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_arrived = 0;
  std::vector<std::shared_ptr<ResponseHeaderCallback>> m_gates;
};

// Gives each test an initialized client on top of the worker fixture. The client is shut down
// before the fixture's own teardown, so no transfer is still running when the base class cleans
// up.
class HttpClientTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    ASSERT_TRUE(client_.Init());
  }
  void TearDown() override {
    client_.Shutdown();
    WorkerTest::TearDown();
  }

  // The query keeps URLs apart: two requests with the same descriptor would be joined into one
  // transfer. Window delivery is off by default, so a test needs no message loop to hear its
  // result.
  HttpHead Descriptor(const std::string& query = "") {
    HttpHead head;
    head.url = Base() + "/update/c/update.json" + query;
    head.deliverViaWindow = false;
    return head;
  }

  // Declared before the client, which keeps a pointer to it, so it is destroyed after the client.
  RecordingHandler log_;
  HttpClient client_{nullptr, &log_};
};

TEST_F(HttpClientTest, HandlersHearOnTheDispatcherOnTheWorkerOrOnTheWindowThread) {
  auto onDispatcher = std::make_shared<WaitableHandler>();
  client_.SendAsyncRequest(Descriptor(), onDispatcher, 0, false);
  onDispatcher->WaitEnds(1);
  // The log comes from the worker and the response from the dispatcher, so the two threads must
  // differ, and neither reporting thread may be the test's own.
  EXPECT_NE(onDispatcher->responseThread, onDispatcher->logThread.load());
  EXPECT_NE(onDispatcher->responseThread, std::this_thread::get_id());
  EXPECT_EQ(onDispatcher->responses.at(0).first, RequestStatus::Succeeded);

  HttpHead urgent = Descriptor("?urgent");
  // An urgent request skips the dispatcher: its response is reported on the same thread that wrote
  // its log.
  urgent.urgent = true;
  auto onWorker = std::make_shared<WaitableHandler>();
  client_.SendAsyncRequest(urgent, onWorker, 0, false);
  onWorker->WaitEnds(1);
  EXPECT_EQ(onWorker->responseThread, onWorker->logThread.load());

  HttpHead viaWindow = Descriptor("?window");
  viaWindow.deliverViaWindow = true;
  auto onWindow = std::make_shared<WaitableHandler>();
  client_.SendAsyncRequest(viaWindow, onWindow, 0, false);
  // The report comes as a message to this thread, so blocking in WaitEnds would hold back the very
  // delivery it waits for. The loop pumps messages until the handler has counted an end.
  MSG msg;
  while (onWindow->ends == 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(onWindow->responseThread, std::this_thread::get_id());
  EXPECT_EQ(client_.RunningCount(), 0u);
}

TEST_F(HttpClientTest, AThrowingHandlerGetsOneErrorAndTheDispatcherGoesOn) {
  auto throwing = std::make_shared<ThrowingHandler>();
  client_.SendAsyncRequest(Descriptor(), throwing, 0, false);
  throwing->WaitEnds(1);
  ASSERT_EQ(throwing->errors.size(), 1u);
  // The error carries a fixed text; the message of the thrown exception does not appear in it.
  EXPECT_EQ(throwing->errors[0], std::make_pair(RequestStatus::Failed, std::string("OnResponse Exception")));
  // A second request on the same client shows that the exception did not end the dispatching
  // thread.
  auto next = std::make_shared<WaitableHandler>();
  client_.SendAsyncRequest(Descriptor("?next"), next, 0, false);
  next->WaitEnds(1);
}

// No client or server is involved here; the handlers are linked by hand. A waiter added before the
// end gets the head at once and the result when the running handler hears it. One added afterwards
// gets the stored result inside AddDecorator, on the calling thread.
TEST(DecorateHandler, ALateWaiterGetsTheStoredResultAtOnce) {
  auto running = std::make_shared<WaitableHandler>();
  auto early = std::make_shared<WaitableHandler>();
  auto head = std::make_shared<HttpHead>();
  running->AddDecorator(early, head);
  EXPECT_EQ(early->head, head);
  running->OnResponse(RequestStatus::NotFound, "gone");
  EXPECT_EQ(early->responses.at(0), std::make_pair(RequestStatus::NotFound, std::string("gone")));
  auto late = std::make_shared<WaitableHandler>();
  running->AddDecorator(late, head);
  EXPECT_EQ(late->responses.at(0), std::make_pair(RequestStatus::NotFound, std::string("gone")));
  EXPECT_EQ(late->responseThread, std::this_thread::get_id());
}

// Records progress by kind and the thread it came on.
class ProgressHandler : public WaitableHandler {
 public:
  void OnDownloadProgress(unsigned percent) override {
    std::lock_guard<std::mutex> guard(lock);
    downloads.push_back(percent);
    progressThread = std::this_thread::get_id();
  }
  void OnUploadProgress(unsigned percent) override {
    std::lock_guard<std::mutex> guard(lock);
    uploads.push_back(percent);
  }
  std::vector<unsigned> downloads, uploads;
  std::thread::id progressThread{};
};

// Kind 1 goes to the download operation and kind 2 to the upload one. Kinds 0 and 3 reach neither,
// so 60 and 70 must not show up in either list.
TEST(ResponseHandler, ProgressReachesTheOperationOfItsKind) {
  ProgressHandler handler;
  handler.OnProgress(40, 1);
  handler.OnProgress(50, 2);
  handler.OnProgress(60, 0);
  handler.OnProgress(70, 3);
  EXPECT_EQ(handler.downloads, std::vector<unsigned>{40});
  EXPECT_EQ(handler.uploads, std::vector<unsigned>{50});
}

// Called on the worker while the test owns the object, so the figures are stored under a lock.
class SpeedNotifier : public IDownloadNotifier {
 public:
  void OnDownloadSpeed(int percentage, double) override {
    std::lock_guard<std::mutex> guard(lock);
    percentages.push_back(percentage);
    thread = std::this_thread::get_id();
  }
  std::mutex lock;
  std::vector<int> percentages;
  std::thread::id thread{};
};

TEST_F(HttpClientTest, DownloadProgressReachesTheWindowThreadAndTheNotifierTheWorker) {
  server_.Control("POST", "/control/update/publish",
                  {{"channel", "p"}, {"package", {{"name", "p.bin"}, {"size", 256 * 1024}}}});
  SpeedNotifier notifier;
  client_.downloadNotifier = &notifier;
  HttpHead head = Descriptor();
  head.url = Base() + "/update/p/p.bin";
  head.deliverViaWindow = true;
  auto handler = std::make_shared<ProgressHandler>();
  // The request is sent with 1, the kind for which OnProgress calls OnDownloadProgress.
  client_.SendAsyncRequest(head, handler, 1, false);
  MSG msg;
  while (handler->ends == 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  // The notifier is a local of this test and the client outlives it, so the pointer is taken back
  // once the transfer has ended.
  client_.downloadNotifier = nullptr;
  ASSERT_EQ(handler->responses.at(0).first, RequestStatus::Succeeded);
  ASSERT_FALSE(handler->downloads.empty());
  EXPECT_TRUE(std::is_sorted(handler->downloads.begin(), handler->downloads.end()));
  // The window side may skip figures, so just the order and the range from 1 to 100 are checked.
  // The final 100 is demanded of the notifier below.
  EXPECT_GE(handler->downloads.front(), 1u);
  EXPECT_LE(handler->downloads.back(), 100u);
  EXPECT_EQ(handler->progressThread, std::this_thread::get_id());
  std::lock_guard<std::mutex> guard(notifier.lock);
  EXPECT_EQ(notifier.percentages.back(), 100);  // the worker's own figures, none lost
  EXPECT_NE(notifier.thread, std::this_thread::get_id());
}

TEST_F(HttpClientTest, IdenticalRequestsShareOneTransfer) {
  // The delay of 500 ms keeps the first transfer running while the second request is sent. Without
  // it the first could already be finished, and the second would start a transfer of its own.
  Faults({{{"path", "/update/c/update.json"}, {"kind", "latency"}, {"latencyMs", 500}, {"times", 1}}});
  auto first = std::make_shared<WaitableHandler>();
  auto second = std::make_shared<WaitableHandler>();
  client_.SendAsyncRequest(Descriptor(), first, 0, false);
  client_.SendAsyncRequest(Descriptor(), second, 0, false);
  first->WaitEnds(1);
  second->WaitEnds(1);
  EXPECT_EQ(second->responses.at(0), first->responses.at(0));
  // Both handlers heard the same result, yet the server saw a single request.
  EXPECT_EQ(Requests(1).size(), 1u);
}

TEST_F(HttpClientTest, AnIdenticalRequestAfterTwentySecondsReplacesTheRunningOne) {
  FakeHttpClock clock;
  Gates gates;
  HttpHead held = Descriptor();
  held.headerCallback = gates.Make();
  auto first = std::make_shared<WaitableHandler>();
  auto firstRequest = client_.SendAsyncRequest(held, first, 0, false);
  // Waiting here fixes the start time before the clock is moved. An attempt that began after the
  // advance would look 0 seconds old and would not be replaced.
  gates.WaitArrived(1);  // its attempt started: the clock's now
  auto second = std::make_shared<WaitableHandler>();
  auto secondRequest = client_.SendAsyncRequest(Descriptor(), second, 0, false);
  EXPECT_EQ(secondRequest->GetStatus(), RequestStatus::Created);  // waits on the first, never runs
  // The running request is now 25 seconds old, past the limit of twenty, so the third one cancels
  // it and runs itself instead of waiting on it.
  clock.AdvanceSeconds(25);
  auto third = std::make_shared<WaitableHandler>();
  client_.SendAsyncRequest(Descriptor(), third, 0, false);
  third->WaitEnds(1);
  first->WaitEnds(1);
  EXPECT_EQ(firstRequest->GetStatus(), RequestStatus::Cancelled);
  EXPECT_EQ(third->responses.at(0).first, RequestStatus::Succeeded);
  // The one that waited on the first hears the third's result as well.
  second->WaitEnds(2);
  // The cancelled result and the third's success may arrive in either order, so they are sorted
  // before the comparison. Succeeded has the smaller enum value and comes first.
  std::vector<RequestStatus> heard;
  for (const auto& response : second->responses) heard.push_back(response.first);
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<RequestStatus>{RequestStatus::Succeeded, RequestStatus::Cancelled}));
  EXPECT_EQ(secondRequest->GetStatus(), RequestStatus::Created);
}

// The pool has 20 threads. Ten held requests leave 10 free, which is not enough for a background
// request but is for ten normal ones. Once those hold the rest, a further normal request queues
// too, and an urgent one raises the capacity to 21. In total 10 + 10 + 1 normal, 1 background and
// 1 urgent request make the 23 ends awaited below.
TEST_F(HttpClientTest, TheQueueKeepsThreadsForNormalAndUrgentRequests) {
  Gates gates;
  auto handler = std::make_shared<WaitableHandler>();
  // The number in the query keeps these requests from being joined, so each takes a thread or a
  // queue place of its own and stops at its own gate.
  auto gated = [&](int i, bool background = false, bool urgent = false) {
    HttpHead head = Descriptor("?n=" + std::to_string(i));
    head.headerCallback = gates.Make();
    head.background = background;
    head.urgent = urgent;
    return client_.SendAsyncRequest(head, handler, 0, false);
  };
  for (int i = 0; i < 10; ++i) gated(i);
  gates.WaitArrived(10);
  EXPECT_EQ(client_.PoolAvailable(), 10);
  auto background = gated(100, true);  // exactly 10 free: it waits
  EXPECT_EQ(background->GetStatus(), RequestStatus::Queued);
  for (int i = 10; i < 20; ++i) gated(i);
  gates.WaitArrived(20);
  auto normal = gated(101);  // saturated: queued before the background one
  EXPECT_EQ(client_.PendingRequests(), (std::vector<std::shared_ptr<RequestThread>>{normal, background}));
  std::string body;
  HttpHead backgroundSync = Descriptor("?sync");
  backgroundSync.background = true;
  // A synchronous background request is turned away at once when there is no room; it is not put
  // in the queue.
  EXPECT_EQ(client_.SendSyncRequest(backgroundSync, body), RequestStatus::Rejected);
  gated(102, false, true);  // urgent: one more thread
  EXPECT_EQ(client_.PoolCapacity(), 21);
  gates.WaitArrived(21);
  gates.OpenAll();
  // The 21 released workers make room for the two queued requests, which arrive as the 22nd and
  // 23rd. The gates are then opened once more so that these two are not left held.
  gates.WaitArrived(23);
  gates.OpenAll();
  handler->WaitEnds(23);
  // The extra thread for the urgent request is gone again when the work is done.
  EXPECT_EQ(client_.PoolCapacity(), 20);
  EXPECT_EQ(client_.PendingCount(), 0u);
}

// Members of a batch hear on the batch's thread, before the batch: each
// thread counts its members until its batch is heard.
thread_local int t_membersHeard = 0;

// One instance serves the members of several batches that may run at the same time, so the
// statuses need the lock. The counter belongs to the calling thread and needs none.
class MemberHandler : public IResponseHandler {
 public:
  void OnResponse(RequestStatus status, const std::string&) override {
    ++t_membersHeard;
    std::lock_guard<std::mutex> guard(lock);
    statuses.push_back(status);
  }
  std::mutex lock;
  std::vector<RequestStatus> statuses;
};

class BatchHandler : public WaitableHandler {
 public:
  // The number of members is stored before the base class raises the counter, so it is in place
  // when WaitEnds returns. The inner block gives up the lock first, because
  // WaitableHandler::OnResponse takes the same mutex. The reset lets a later batch on this thread
  // count from zero.
  void OnResponse(RequestStatus status, const std::string& text) override {
    {
      std::lock_guard<std::mutex> guard(lock);
      sizes.push_back(t_membersHeard);
    }
    t_membersHeard = 0;
    WaitableHandler::OnResponse(status, text);
  }
  std::vector<int> sizes;
};

TEST_F(HttpClientTest, MultiRequestsRunInBatchesOfTen) {
  auto members = std::make_shared<MemberHandler>();
  auto workers = [&] {
    std::list<std::shared_ptr<RequestThread>> list;
    // The last argument true makes the request without starting it; running it is left to the
    // batch.
    for (int i = 0; i < 25; ++i) list.push_back(client_.SendAsyncRequest(Descriptor("?m=" + std::to_string(i)), members, 0, true));
    return list;
  };
  auto batches = std::make_shared<BatchHandler>();
  // The 25 requests are split into batches of 10, 10 and 5. Each batch reports once, hence three
  // ends, and the returned thread is the first batch with its 10 members.
  auto first = client_.SendMultiRequest(workers(), batches, true, 5);
  ASSERT_NE(first, nullptr);
  batches->WaitEnds(3);
  std::sort(batches->sizes.begin(), batches->sizes.end());
  EXPECT_EQ(batches->sizes, (std::vector<int>{5, 10, 10}));
  for (const auto& response : batches->responses) EXPECT_EQ(response.first, RequestStatus::Succeeded);
  EXPECT_EQ(members->statuses, std::vector<RequestStatus>(25, RequestStatus::Succeeded));
  EXPECT_EQ(first->BatchSize(), 10u);

  // Not queued: the batches run one after another on this thread.
  members->statuses.clear();
  t_membersHeard = 0;
  client_.SendMultiRequest(workers(), batches, false, 5);
  // The full 25 means that the members were heard on this thread and that
  // BatchHandler::OnResponse, which would have reset the count, has not run on it.
  EXPECT_EQ(t_membersHeard, 25);
  EXPECT_EQ(members->statuses, std::vector<RequestStatus>(25, RequestStatus::Succeeded));
  // With no requests there is no batch to return.
  EXPECT_EQ(client_.SendMultiRequest({}, batches, false, 5), nullptr);
}

// Counts the batches that report to it.
class CountingIndicator : public IRequestProgressIndicator {
 public:
  // Keeps the requests in the order they finish. It has no lock, as the tests that use it call
  // run() on their own thread.
  void OnRequestFinished(const std::shared_ptr<RequestThread>& request) override { finished.push_back(request); }
  void OnRequestProgress(const std::shared_ptr<RequestThread>&) override {}
  std::vector<std::shared_ptr<RequestThread>> finished;
};

TEST_F(HttpClientTest, ACancelledFirstBatchRunsNoMemberOfAnyBatch) {
  auto members = std::make_shared<MemberHandler>();
  std::list<std::shared_ptr<RequestThread>> one = {client_.SendAsyncRequest(Descriptor("?a"), members, 0, true)};
  std::list<std::shared_ptr<RequestThread>> two = {client_.SendAsyncRequest(Descriptor("?b"), members, 0, true)};
  const auto memberA = one.front(), memberB = two.front();
  CountingIndicator indicator;
  auto first = MultiRequestThread::Create(manager_, nullptr, &indicator);
  auto later = MultiRequestThread::Create(manager_, nullptr, &indicator);
  // The link makes the later batch follow the first: cancelling the first alone is enough to keep
  // the member of the later one from running.
  first->AddBatch(later);
  ASSERT_TRUE(first->AddRequests(one));
  ASSERT_TRUE(later->AddRequests(two));
  first->Cancel();
  first->run();
  later->run();
  EXPECT_EQ(memberA->GetStatus(), RequestStatus::Created);
  EXPECT_EQ(memberB->GetStatus(), RequestStatus::Created);
  EXPECT_EQ(later->GetStatus(), RequestStatus::Running);  // reported without running
  // Each batch still reports, once.
  EXPECT_EQ(indicator.finished, (std::vector<std::shared_ptr<RequestThread>>{first, later}));
  EXPECT_TRUE(members->statuses.empty());
  EXPECT_EQ(Requests().size(), 0u);
  std::list<std::shared_ptr<RequestThread>> more = {memberA};
  EXPECT_FALSE(first->AddRequests(more));  // started: the list stays
  EXPECT_EQ(more.size(), 1u);
  // An empty list is refused even by a batch that has not started.
  std::list<std::shared_ptr<RequestThread>> none;
  EXPECT_FALSE(MultiRequestThread::Create(manager_, nullptr, nullptr)->AddRequests(none));
}

TEST_F(HttpClientTest, ABatchMemberThatGetsNoHandleIsLeftOut) {
  testsupport::TempDir dir("kd-multi");
  auto members = std::make_shared<MemberHandler>();
  HttpHead unopenable = Descriptor("?x");
  unopenable.downloadFile = dir.File("missing/pkg.bin");  // its file cannot be made: no connection is taken
  std::list<std::shared_ptr<RequestThread>> batch = {client_.SendAsyncRequest(Descriptor("?a"), members, 0, true),
                                                     client_.SendAsyncRequest(unopenable, members, 0, true),
                                                     client_.SendAsyncRequest(Descriptor("?b"), members, 0, true)};
  // AddRequests empties the list it accepts, so the pointers are copied first to look at the
  // statuses afterwards.
  const std::vector<std::shared_ptr<RequestThread>> workers(batch.begin(), batch.end());
  CountingIndicator indicator;
  auto multi = MultiRequestThread::Create(manager_, nullptr, &indicator);
  ASSERT_TRUE(multi->AddRequests(batch));
  EXPECT_TRUE(batch.empty());
  multi->run();
  // The member left out does not fail the batch: it still succeeds and reports once.
  EXPECT_EQ(multi->GetStatus(), RequestStatus::Succeeded);
  EXPECT_EQ(indicator.finished.size(), 1u);
  EXPECT_EQ(workers[0]->GetStatus(), RequestStatus::Succeeded);
  EXPECT_EQ(workers[2]->GetStatus(), RequestStatus::Succeeded);
  EXPECT_EQ(workers[1]->GetStatus(), RequestStatus::Running);  // prepared, never mapped
  std::vector<std::string> queries;
  for (const auto& entry : Requests(2)) queries.push_back(entry["query"]);
  // The two transfers may reach the server in either order.
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(queries, (std::vector<std::string>{"a", "b"}));
}

TEST_F(HttpClientTest, AFailedSyncRequestLogsOneText) {
  FakeHttpClock clock;  // the cost is 0 s
  // The fault applies once, so the second request at the end of this test succeeds.
  Faults({{{"path", "/update/c/update.json"}, {"kind", "error"}, {"status", 500}, {"body", "oops"}, {"times", 1}}});
  HttpHead head = Descriptor();
  head.postData = "secret=1";
  head.method = HttpMethod::Post;
  head.postDataMask = [](const std::string&) { return std::string("secret=***"); };
  std::string body;
  EXPECT_EQ(client_.SendSyncRequest(head, body), RequestStatus::Failed);
  EXPECT_EQ(body, "oops");
  ASSERT_EQ(log_.logs.size(), 1u);
  const std::string& text = log_.logs[0];
  // The log is checked in three parts: a fixed start, a fixed end, and between them the response
  // headers, whose number and order are left open.
  const std::string start = "Sync Request completed, status [3], cost [0s]\nSync Client request : " + head.url +
                            "\nSync Client request-id : " + head.requestId +
                            "\nSync Post data: secret=***\nSync Response Content: oops\nSync Response header: \n";
  const std::string end = "\nServer ip: 127.0.0.1\nSync Response error: [oops\n http_code=[500]]";
  // Must hold before the lengths are subtracted below, since an unsigned difference would wrap
  // around. Being strictly greater, it also demands some header text.
  ASSERT_GT(text.size(), start.size() + end.size()) << text;
  EXPECT_EQ(text.substr(0, start.size()), start) << text;
  EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
  // Between them, the response headers, one "name : value" line each.
  const std::string headers = text.substr(start.size(), text.size() - start.size() - end.size());
  EXPECT_NE(headers.find("content-length : 4\n"), std::string::npos) << headers;
  // Steps from line to line by moving past each newline. The loop ends when the last newline is
  // the last character; text left without one fails the assertion.
  for (std::size_t at = 0; at < headers.size();) {
    const std::size_t newline = headers.find('\n', at);
    ASSERT_NE(newline, std::string::npos) << headers;
    EXPECT_NE(headers.substr(at, newline - at).find(" : "), std::string::npos) << headers;
    at = newline + 1;
  }
  // The unmasked post data must not appear anywhere in the log, whichever part it might have come
  // from.
  EXPECT_EQ(text.find("secret=1"), std::string::npos);

  // A successful request adds no text, so the count stays at one.
  EXPECT_EQ(client_.SendSyncRequest(Descriptor(), body), RequestStatus::Succeeded);
  EXPECT_EQ(log_.logs.size(), 1u);
}

TEST_F(HttpClientTest, IdsGrowByOneAcrossClients) {
  // A second client beside the fixture's shows that both draw their ids from one counter.
  HttpClient other(nullptr, nullptr);
  ASSERT_TRUE(other.Init());
  auto a = client_.SendAsyncRequest(Descriptor(), nullptr, 0, true);
  auto b = other.SendAsyncRequest(Descriptor(), nullptr, 0, true);
  EXPECT_GT(a->GetId(), 0u);
  EXPECT_EQ(b->GetId(), a->GetId() + 1);
  // A client that was shut down answers a synchronous request at once with NotInitialized.
  other.Shutdown();
  std::string body;
  EXPECT_EQ(other.SendSyncRequest(Descriptor(), body), RequestStatus::NotInitialized);
}

// 0 when a request made before any Init has id 0 and the first two made
// after it, on two clients, have ids 1 and 2.
int FirstIdsOfTheProcess() {
  HttpHead head;
  head.url = "https://a.localhost/";
  HttpClient first(nullptr, nullptr), second(nullptr, nullptr);
  // Before any Init there is no registry to hand out a number, so the id stays 0.
  const std::uint64_t before = first.SendAsyncRequest(head, nullptr, 0, true)->GetId();
  const bool started = first.Init() && second.Init();
  const std::uint64_t one = first.SendAsyncRequest(head, nullptr, 0, true)->GetId();
  const std::uint64_t two = second.SendAsyncRequest(head, nullptr, 0, true)->GetId();
  first.Shutdown();
  second.Shutdown();
  // The result serves as the exit code of the child process, where 0 stands for success.
  return started && before == 0 && one == 1 && two == 2 ? 0 : 1;
}

// In a process of its own, whose registry the first Init makes.
TEST(RequestIdDeathTest, TheFirstIdOfTheProcessIsOne) {
  // In this style the child runs the test binary anew instead of continuing from a copy of this
  // process, so ids used up by earlier tests do not count.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(FirstIdsOfTheProcess()), ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpClientTest, AFailedPreparationEndsWithOneReport) {
  auto handler = std::make_shared<WaitableHandler>();
  HttpHead empty = Descriptor();
  // Without a URL the request fails while it is being prepared, before any transfer.
  empty.url.clear();
  client_.SendAsyncRequest(empty, handler, 0, false);
  // Results reach the dispatcher in order: once the second is heard, the
  // first had its chance to report twice.
  client_.SendAsyncRequest(Descriptor("?after"), handler, 0, false);
  // One error and one response make the two ends. A doubled error would also satisfy the wait, but
  // the size checks below would then fail.
  handler->WaitEnds(2);
  std::lock_guard<std::mutex> guard(handler->lock);
  ASSERT_EQ(handler->errors.size(), 1u);
  EXPECT_EQ(handler->errors[0],
            std::make_pair(RequestStatus::ConnectionFailed, std::string("Cannot get connection or failed to create curl handler.")));
  ASSERT_EQ(handler->responses.size(), 1u);
  EXPECT_EQ(handler->responses[0].first, RequestStatus::Succeeded);
}

TEST_F(HttpClientTest, ShutdownReturnsDuringATransferAHandlerThatQueuesAndDispatch) {
  Gates gates;
  HttpHead held = Descriptor("?held");
  held.headerCallback = gates.Make();
  auto waiting = std::make_shared<WaitableHandler>();
  client_.SendAsyncRequest(held, waiting, 0, false);
  gates.WaitArrived(1);

  // A handler on the dispatcher that queues another request.
  class Queueing : public WaitableHandler {
   public:
    explicit Queueing(HttpClient& client, HttpHead head) : m_client(client), m_head(std::move(head)) {}
    void OnResponse(RequestStatus status, const std::string& text) override {
      // Calls back into the client from within a report. It comes before the end is counted, so by
      // the time WaitEnds returns the extra request has been sent, and Shutdown may meet it at any
      // stage.
      m_client.SendAsyncRequest(m_head, nullptr, 0, false);
      WaitableHandler::OnResponse(status, text);
    }
   private:
    HttpClient& m_client;
    HttpHead m_head;
  };
  auto queueing = std::make_shared<Queueing>(client_, Descriptor("?again"));
  client_.SendAsyncRequest(Descriptor("?first"), queueing, 0, false);
  queueing->WaitEnds(1);
  client_.Shutdown();  // the held transfer is cancelled; its hook is released
  EXPECT_FALSE(client_.IsInitialized());
  EXPECT_EQ(client_.RunningCount(), 0u);
  // A client can be started again after Shutdown, and the teardown then shuts it down a second
  // time.
  ASSERT_TRUE(client_.Init());
}

}  // namespace
