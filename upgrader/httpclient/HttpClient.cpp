/*
 * Runs HTTP requests on the caller's thread or on a Poco thread pool with a waiting queue. An
 * asynchronous request first tries to join an equal one already under way, then starts on a free
 * pool thread, or waits in m_pendingRequests until DispatchPending starts it. m_queueLock guards
 * the queue, the running list and the merge tables; it is recursive because the methods that hold
 * it call each other. Init must succeed before anything is sent, and Shutdown cancels the running
 * requests and waits for the pool to empty.
 */
#include "upgrader/httpclient/HttpClient.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <iterator>

#include "Platform/Window/Window.h"
#include "upgrader/httpclient/HttpClock.h"
#include "upgrader/httpclient/HttpConnectionManager.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/LocalAddressNotice.h"
#include "upgrader/httpclient/MultiRequestThread.h"
#include "upgrader/httpclient/RequestRegistry.h"
#include "upgrader/httpclient/RequestThread.h"
#include "upgrader/httpclient/ResponseHeaderCallback.h"

namespace {

constexpr int kNormalMaximum = 20;
// Pool threads that new background requests leave free for the others.
constexpr int kBackgroundReserve = 10;
constexpr std::int64_t kShareSeconds = 20;
constexpr std::size_t kMultiBatch = 10;

// Owns its request while the pool runs it, and frees itself afterwards.
class PoolTask : public Poco::Runnable {
 public:
  // Must be created with new, since run deletes the object. The shared pointer keeps the request
  // alive even if its sender drops it.
  explicit PoolTask(std::shared_ptr<RequestThread> request) : m_request(std::move(request)) {}
  void run() override {
    m_request->run();
    delete this;
  }

 private:
  std::shared_ptr<RequestThread> m_request;
};

}  // namespace

HttpClient::HttpClient(ILocalAddressListener* listener, ILogHelper* logHelper)
    : m_threadPool(std::make_unique<Poco::ThreadPool>("HttpClient", 2, kNormalMaximum, 60)), m_logHelper(logHelper) {
  if (listener != nullptr) SetLocalAddressListener(listener);
}

HttpClient::~HttpClient() {
  m_connectionManager.reset();
  m_threadPool.reset();  // stops its threads
}

// Call with m_queueLock held, after each change to either list, so that the counts match the
// lists.
void HttpClient::UpdateCounts() {
  m_pendingCount = m_pendingRequests.size();
  m_runningCount = m_runningRequests.size();
}

int HttpClient::PoolCapacity() const { return m_threadPool->capacity(); }
int HttpClient::PoolAvailable() const { return m_threadPool->available(); }

// Returns a snapshot: the requests stay alive through it, but may have left the queue by the time
// the caller looks.
std::vector<std::shared_ptr<RequestThread>> HttpClient::PendingRequests() {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  return {m_pendingRequests.begin(), m_pendingRequests.end()};
}

bool HttpClient::Init() {
  // Held throughout, so two threads calling Init cannot both create the manager and start a
  // dispatcher.
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  if (m_initialized.load()) return true;
  m_connectionManager = std::make_shared<HttpConnectionManager>();
  if (!m_connectionManager->Init()) return false;
  m_initialized = true;
  CreateEventWindow();
  RequestRegistry::Create();
  m_dispatcherTask = std::async(std::launch::async, [this] { DispatcherLoop(); });
  return true;
}

void HttpClient::Shutdown() {
  std::vector<std::shared_ptr<RequestThread>> running;
  std::future<void> dispatcher;
  bool wasRunning = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    if (m_initialized.load()) {
      wasRunning = true;
      // Cleared under the same lock that QueueRequest holds for its second check, so nothing is
      // started from there after the running list has been copied for cancelling.
      m_initialized = false;
      running.assign(m_runningRequests.begin(), m_runningRequests.end());
      dispatcher = std::move(m_dispatcherTask);
    }
  }
  if (wasRunning) {
    for (const auto& request : running) request->Cancel();
    running.clear();
    // Completions, progress reports and handlers that queue need the
    // queue's lock: it is not held while the pool and the dispatcher end.
    {
      // The empty locked section orders the cleared flag against a waiter: a thread that checks
      // the flag under m_finishedLock and then waits on m_finishedEvent cannot miss the
      // notification.
      std::lock_guard<std::mutex> guard(m_finishedLock);
    }
    m_finishedEvent.notify_all();
    // The requests were cancelled above, so this waits for them to wind up rather than for full
    // transfers. The lists are cleared only after the pool and the dispatcher have ended.
    m_threadPool->joinAll();
    m_threadPool->collect();
    if (dispatcher.valid()) dispatcher.wait();
    {
      std::lock_guard<std::mutex> guard(m_finishedLock);
      m_finishedRequests.clear();
    }
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    m_pendingRequests.clear();
    m_runningRequests.clear();
    m_mergeTable.clear();
    UpdateCounts();
    m_connectionManager->Shutdown();
  }
  if (m_eventWindow != nullptr) {
    DestroyWindow(m_eventWindow);
    m_eventWindow = nullptr;
  }
  ClearLastLocalAddress();
}

// Runs the request on the calling thread and takes no pool thread. The early returns leave
// response untouched; once the request has run, response is set whatever the status.
RequestStatus HttpClient::SendSyncRequest(const HttpHead& head, std::string& response) {
  if (!m_initialized.load()) return RequestStatus::NotInitialized;
  if (head.background) {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    // A background request gives way at once while others are waiting, instead of blocking its
    // caller.
    if (!m_pendingRequests.empty()) return RequestStatus::Rejected;
  }
  std::shared_ptr<HttpConnectionManager> manager;
  {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    manager = m_connectionManager;
  }
  auto copy = std::make_shared<HttpHead>(head);
  std::shared_ptr<RequestThread> request = RequestThread::Create(manager, copy, nullptr, nullptr, 0, true);
  if (request->IsCancelled() || !m_initialized.load()) return RequestStatus::NotTransferred;
  request->SetDispatcherDelivery(false);
  {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    // Listed as running so that Shutdown can cancel a transfer that blocks its caller.
    m_runningRequests.push_back(request);
    UpdateCounts();
  }
  const std::int64_t start = HttpClock::UnixSeconds();
  request->run();
  const std::int64_t cost = HttpClock::UnixSeconds() - start;
  {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    m_runningRequests.remove(request);
    UpdateCounts();
  }
  response = request->GetResponseText();
  const RequestStatus status = request->GetStatus();
  if (status != RequestStatus::Succeeded && m_logHelper != nullptr) {
    std::string text = "Sync Request completed, status [" + std::to_string(static_cast<int>(status)) + "], cost [" +
                       std::to_string(cost) + "s]\n";
    text += "Sync Client request : " + (copy->urlMask ? copy->urlMask(copy->url) : copy->url) + "\n";
    text += "Sync Client request-id : " + copy->requestId + "\n";
    if (!copy->postData.empty()) {
      text += "Sync Post data: " + (copy->postDataMask ? copy->postDataMask(copy->postData) : copy->postData) + "\n";
    }
    text += "Sync Response Content: " + response + "\n";
    text += "Sync Response header: \n" + request->FormatResponseHeaders() + "\n";
    const std::string address = request->GetServerAddress();
    if (!address.empty()) text += "Server ip: " + address + "\n";
    text += "Sync Response error: [" + request->GetErrorText() + "]";
    m_logHelper->Log(text);
  }
  return status;
}

std::shared_ptr<RequestThread> HttpClient::SendAsyncRequest(const HttpHead& head,
                                                            std::shared_ptr<IResponseHandler> handler,
                                                            int progressMode, bool detached) {
  auto copy = std::make_shared<HttpHead>(head);
  std::shared_ptr<HttpConnectionManager> manager;
  {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    manager = m_connectionManager;
  }
  std::shared_ptr<RequestThread> request =
      RequestThread::Create(manager, copy, handler, this, progressMode, !detached);
  // Set before queuing, because a pool thread may start the request at once and use the handler.
  if (handler) handler->request = request;
  // A detached request is only built and handed back. A queued one may be merged into an equal
  // request, in which case the returned object does not run itself.
  if (!detached) QueueRequest(request);
  return request;
}

// Splits the workers into batches of at most 10, so 25 workers make batches of 10, 10 and 5. The
// later batches are attached to the first, which is returned; no workers gives null. Unqueued
// batches run one after another on the calling thread.
std::shared_ptr<MultiRequestThread> HttpClient::SendMultiRequest(std::list<std::shared_ptr<RequestThread>> workers,
                                                                std::shared_ptr<IResponseHandler> handler, bool queued,
                                                                int /*batchSize*/) {
  std::shared_ptr<MultiRequestThread> first;
  std::shared_ptr<HttpConnectionManager> manager;
  {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    manager = m_connectionManager;
  }
  while (!workers.empty()) {
    std::shared_ptr<MultiRequestThread> batch = MultiRequestThread::Create(manager, handler, this);
    if (first) {
      first->AddBatch(batch);
    } else {
      first = batch;
    }
    std::list<std::shared_ptr<RequestThread>> members;
    auto end = workers.begin();
    std::advance(end, std::min<std::size_t>(kMultiBatch, workers.size()));
    members.splice(members.end(), workers, workers.begin(), end);
    batch->AddRequests(members);
    batch->SetDispatcherDelivery(queued);
    if (queued) {
      QueueRequest(batch);
    } else {
      batch->run();
    }
  }
  return first;
}

void HttpClient::QueueRequest(const std::shared_ptr<RequestThread>& request) {
  if (!m_initialized.load() || !request) return;
  if (TryMergeRequest(request)) return;
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  // Checked again because Shutdown may have come in while TryMergeRequest ran without the lock.
  if (!m_initialized.load()) return;
  const int available = m_threadPool->available();
  // With 11 or more free threads anything starts; with 1 to 10 only requests that are not
  // background.
  if (available > kBackgroundReserve || (available >= 1 && !request->IsBackground())) {
    StartOnPool(request);
    return;
  }
  if (request->IsUrgent()) {
    // An urgent request gets the pool enlarged by one thread instead of waiting. If the pool still
    // has none to give, it is queued like the others.
    m_threadPool->addCapacity(1);
    try {
      StartOnPool(request);
      return;
    } catch (const Poco::NoThreadAvailableException&) {
    }
  }
  request->SetStatus(RequestStatus::Queued);
  // Keeps the queue in two parts, background requests last and each part in order of arrival.
  // Adding N2 to N1, B1, B2 gives N1, N2, B1, B2.
  if (request->IsBackground() || m_pendingRequests.empty() || !m_pendingRequests.back()->IsBackground()) {
    m_pendingRequests.push_back(request);
  } else {
    auto firstBackground = m_pendingRequests.begin();
    while (firstBackground != m_pendingRequests.end() && !(*firstBackground)->IsBackground()) ++firstBackground;
    m_pendingRequests.insert(firstBackground, request);
  }
  UpdateCounts();
}

// Starts waiting requests from the front while threads are free. Cancelled ones are dropped first,
// so they take no thread.
void HttpClient::DispatchPending() {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  m_pendingRequests.remove_if([](const std::shared_ptr<RequestThread>& r) { return !r || r->IsCancelled(); });
  while (!m_pendingRequests.empty()) {
    const int available = m_threadPool->available();
    if (available <= 0) break;
    std::shared_ptr<RequestThread> first = m_pendingRequests.front();
    // With 9 free threads a background request stays queued, with 10 it may start. Stopping here
    // holds up no other kind, since background requests stand last.
    if (available < kBackgroundReserve && first->IsBackground()) break;
    m_pendingRequests.pop_front();
    StartOnPool(first);
    // At most one background request starts in each call.
    if (first->IsBackground()) break;
  }
  UpdateCounts();
}

void HttpClient::StartOnPool(const std::shared_ptr<RequestThread>& request) {
  if (!request || !m_initialized.load()) return;
  // Held until the request is in the running list, so whoever takes the lock next finds a started
  // request there.
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  auto* task = new PoolTask(request);
  try {
    m_threadPool->start(*task);
  } catch (...) {
    // The pool did not take the task, so its run will not delete it. The exception goes on to the
    // caller, and QueueRequest relies on that for urgent requests.
    delete task;
    throw;
  }
  m_runningRequests.push_back(request);
  UpdateCounts();
}

// True means that the request has been absorbed and must not be started; false means that the
// caller runs it. Transfers to or from a file and requests that stop on data are left out, as
// their outcome cannot simply be shared.
bool HttpClient::TryMergeRequest(const std::shared_ptr<RequestThread>& request) {
  const std::shared_ptr<HttpHead>& head = request->GetRequest();
  if (!request->IsManaged() || !head || !head->downloadFile.empty() || !head->uploadFile.empty() || head->stopOnData) {
    return false;
  }
  const std::string key = head->GetRequestKey();
  if (head->headerCallback && head->headerCallback->IsHeadersOnly()) return TryJoinHeaderRequest(key, head->headerCallback);
  std::shared_ptr<RequestThread> running;
  {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    auto it = m_mergeTable.find(key);
    if (it == m_mergeTable.end()) {
      m_mergeTable[key] = request;
      return false;
    }
    // The table holds weak references, so an entry does not keep a finished request alive.
    running = it->second.lock();
    if (!running) {
      m_mergeTable.erase(it);
      return false;
    }
  }
  const std::int64_t stamp = running->GetAttemptTime();
  const std::shared_ptr<IResponseHandler>& runningHandler = running->GetHandler();
  const std::shared_ptr<IResponseHandler>& newHandler = request->GetHandler();
  // A request can be joined up to 20 s after its attempt time: a stamp of 100 still counts at 120,
  // but not at 121. A stamp of zero or less counts as fresh.
  const bool fresh = stamp <= 0 || HttpClock::UnixSeconds() - stamp <= kShareSeconds;
  if (fresh && !running->IsCancelled()) {
    // Without a handler on the running request its result reaches no one
    // else: the new request then runs on its own.
    if (!newHandler) return true;
    if (runningHandler) {
      runningHandler->AddDecorator(newHandler, running->GetRequest());
      return true;
    }
    return false;
  }
  // The running request is too old or cancelled, so this one replaces it. The handlers that had
  // joined the old one are copied before it is cancelled, so that they get the new result.
  if (newHandler) newHandler->CopyDecoratorsFrom(runningHandler);
  running->Cancel();
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  m_mergeTable[key] = request;
  return false;
}

// Works like TryMergeRequest, but joins callbacks instead of whole requests. True means that
// callback now waits on the live one and its request need not run.
bool HttpClient::TryJoinHeaderRequest(const std::string& key, const std::shared_ptr<ResponseHeaderCallback>& callback) {
  if (key.empty() || !callback || !callback->IsHeadersOnly()) return false;
  std::shared_ptr<ResponseHeaderCallback> live;
  {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    auto it = m_headerMergeTable.find(key);
    if (it != m_headerMergeTable.end()) {
      live = it->second.lock();
      // A callback that is gone or has already been dispatched can take no more waiters, so the
      // new one takes its place.
      if (!live || live->IsDispatched()) {
        it->second = callback;
        return false;
      }
    }
  }
  // Called without m_queueLock; the answer decides, as the callback may have been dispatched since
  // the check.
  if (live && live->AddWaiter(callback)) return true;
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  // emplace does not overwrite, so an entry present by now stays.
  m_headerMergeTable.emplace(key, callback);
  return false;
}

void HttpClient::RemoveFromMergeTables(const std::shared_ptr<RequestThread>& request) {
  if (!request || !request->IsManaged()) return;
  const std::shared_ptr<HttpHead>& head = request->GetRequest();
  // Managed requests without a head or with a file are skipped, as TryMergeRequest does not enter
  // them either.
  if (!head || !head->downloadFile.empty() || !head->uploadFile.empty()) return;
  if (std::dynamic_pointer_cast<ResponseHeaderFileNameCallback>(head->headerCallback)) return;
  const std::string key = head->GetRequestKey();
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  if (head->headerCallback && head->headerCallback->IsHeadersOnly()) m_headerMergeTable.erase(key);
  m_mergeTable.erase(key);
}
