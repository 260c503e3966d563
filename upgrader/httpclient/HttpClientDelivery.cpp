// How finished and progressing requests reach their handlers: on the worker,
// on the client's dispatcher task, or through the client's message-only
// window on the thread that called Init.
#include <Poco/ThreadPool.h>

#include <chrono>
#include <exception>

#include "Platform/Win32/Module.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "upgrader/httpclient/HttpClient.h"
#include "upgrader/httpclient/HttpConnectionManager.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/MultiRequestThread.h"
#include "upgrader/httpclient/RequestThread.h"

namespace {

constexpr int kNormalMaximum = 20;
constexpr const char16_t* kWindowClass = u"unimo_http_event_wnd";

}  // namespace

// Picks the thread on which a request is completed. A MultiRequestThread batch completes right
// here, an unmanaged request skips CompleteRequest and its bookkeeping, and a managed single
// request goes through the window or completes here, as its deliverViaWindow says. A report that
// arrives while the client is not initialized is dropped.
void HttpClient::OnRequestFinished(const std::shared_ptr<RequestThread>& request) {
  if (!request || !m_initialized.load()) return;
  if (dynamic_cast<MultiRequestThread*>(request.get()) != nullptr) {
    CompleteRequest(request->GetId());
    return;
  }
  if (!request->IsManaged()) {
    DeliverResponse(request);
    return;
  }
  const std::shared_ptr<HttpHead>& head = request->GetRequest();
  if (head && head->deliverViaWindow) {
    // Only the id travels in the message. CompleteRequest looks it up in m_runningRequests on the
    // window's thread, so the request has to stay in that list until the message is handled.
    PostMessageW(m_eventWindow, kMessageFinished, static_cast<WPARAM>(request->GetId()),
                 static_cast<LPARAM>(request->GetId()));  // a failed post loses the report
  } else {
    CompleteRequest(request->GetId());
  }
}

// Takes the request out of the running list and the merge tables, lets waiting requests start, and
// only then delivers the response. An id that is no longer listed still updates the counts and
// dispatches, but DeliverResponse ignores the null pointer, so nothing is delivered twice.
void HttpClient::CompleteRequest(std::uint64_t id) {
  if (id == 0) return;
  // The queue's lock is never held across a wait or a callback, so taking
  // it is brief; a completion that comes after Shutdown gives up.
  if (!m_initialized.load()) return;
  std::unique_lock<std::recursive_mutex> guard(m_queueLock);
  // Checked again because the client may have shut down while this thread waited for the lock, and
  // the code below uses the pool.
  if (!m_initialized.load()) return;
  std::shared_ptr<RequestThread> found;
  for (auto it = m_runningRequests.begin(); it != m_runningRequests.end(); ++it) {
    if ((*it)->GetId() == id) {
      found = *it;
      m_runningRequests.erase(it);
      break;
    }
  }
  UpdateCounts();
  if (found) RemoveFromMergeTables(found);
  // Gives back one thread per completion while the pool is above its normal size: from 23, three
  // completions bring it to 20, where it stays.
  if (m_threadPool->capacity() > kNormalMaximum) m_threadPool->addCapacity(-1);
  // Runs before the handler, so a slow OnResponse does not hold back the queue.
  DispatchPending();
  guard.unlock();
  DeliverResponse(found);
}

// Either parks the request for DispatcherLoop or calls the handler on the current thread. Parking
// needs all the conditions below, so an urgent request is delivered directly even when dispatcher
// delivery is set. A managed single request with deliverViaWindow is already on the window's
// thread by now and stays there.
void HttpClient::DeliverResponse(const std::shared_ptr<RequestThread>& request) {
  if (!request) return;
  const std::shared_ptr<HttpHead>& head = request->GetRequest();
  if (head && !head->deliverViaWindow && !request->IsUrgent() && request->IsDispatcherDelivery() &&
      request->IsManaged()) {
    {
      std::lock_guard<std::mutex> guard(m_finishedLock);
      m_finishedRequests.push_back(request);
    }
    m_finishedEvent.notify_one();
    return;
  }
  const std::shared_ptr<IResponseHandler>& handler = request->GetHandler();
  // A failed preparation already reported its end through OnError.
  if (handler && !request->IsEndReported()) handler->OnResponse(request->GetStatus(), request->GetResponseText());
}

// Delivers one finished request per turn and uses turns without one for upkeep: sweeping idle
// connections and restarting the queue. It ends once m_initialized is false, and what is still in
// m_finishedRequests is then not delivered by this loop.
void HttpClient::DispatcherLoop() {
  while (m_initialized.load()) {
    std::shared_ptr<RequestThread> request;
    {
      std::unique_lock<std::mutex> guard(m_finishedLock);
      if (m_finishedRequests.empty()) {
        // The 50 ms limit makes the upkeep below run about 20 times a second when no request
        // finishes. The predicate is tested under m_finishedLock, so a request pushed just before
        // the wait is not missed.
        m_finishedEvent.wait_for(guard, std::chrono::milliseconds(50),
                                 [this] { return !m_finishedRequests.empty() || !m_initialized.load(); });
      }
      if (!m_finishedRequests.empty()) {
        request = std::move(m_finishedRequests.front());
        m_finishedRequests.pop_front();
      }
    }
    if (!m_initialized.load()) break;
    if (!request) {
      std::shared_ptr<HttpConnectionManager> manager;
      {
        // Only tries the lock, so a busy queue costs one skipped sweep and not a blocked
        // dispatcher. The copied pointer keeps the manager alive while Sweep runs outside the
        // lock.
        std::unique_lock<std::recursive_mutex> guard(m_queueLock, std::try_to_lock);
        if (guard.owns_lock()) manager = m_connectionManager;
      }
      if (manager) manager->Sweep();
      // The counters are read without the lock, so a stale value merely causes a needless attempt
      // or delays one to a later turn. With 9 running and 1 waiting it dispatches; with 10 running
      // it does not.
      if (m_runningCount.load() < 10 && m_pendingCount.load() > 0) DispatchPending();
      continue;
    }
    // The handler runs without the client's locks held.
    const std::shared_ptr<IResponseHandler>& handler = request->GetHandler();
    if (!handler || request->IsEndReported()) continue;
    // A std::exception from the handler must not end the dispatcher task. The handler then gets
    // OnError after an OnResponse that it had already begun.
    try {
      handler->OnResponse(request->GetStatus(), request->GetResponseText());
    } catch (const std::exception&) {
      handler->OnError(RequestStatus::Failed, "OnResponse Exception");
    }
  }
}

void HttpClient::OnRequestProgress(const std::shared_ptr<RequestThread>& request) {
  if (!request) return;
  if (!request->IsManaged()) {
    DeliverProgress(request);
    return;
  }
  PostMessageW(m_eventWindow, kMessageProgress, static_cast<WPARAM>(request->GetId()),
               static_cast<LPARAM>(request->GetId()));
  // The notifier is called on the reporting thread, ahead of or alongside the window's message.
  // RelayProgress reads the percentage later, so the handler may see a newer figure than the
  // notifier did.
  if (downloadNotifier != nullptr) downloadNotifier->OnDownloadSpeed(request->GetLastPercentage(), request->GetSpeed());
}

// Looks the id up again because the request may have finished between the post and this call; late
// progress then finds nothing and is dropped.
void HttpClient::RelayProgress(std::uint64_t id) {
  std::shared_ptr<RequestThread> found;
  {
    std::lock_guard<std::recursive_mutex> guard(m_queueLock);
    for (const auto& request : m_runningRequests) {
      if (request->GetId() == id) {
        found = request;
        break;
      }
    }
  }
  DeliverProgress(found);  // outside the lock: the handler may queue requests
}

void HttpClient::DeliverProgress(const std::shared_ptr<RequestThread>& request) {
  if (!request || !request->GetHandler()) return;
  request->GetHandler()->OnProgress(static_cast<unsigned>(request->GetLastPercentage()), request->GetProgressMode());
}

// Windows delivers a window's messages to the thread that created it, so the calling thread must
// keep pumping messages for finished requests and progress to arrive.
void HttpClient::CreateEventWindow() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &HttpClient::EventWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // a second registration fails harmlessly
  m_eventWindow = CreateWindowExW(WS_EX_NOACTIVATE, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
  // Stored only after creation, so messages sent during CreateWindowExW find a null client in
  // EventWindowProc and get the default handling.
  if (m_eventWindow != nullptr) SetWindowLongPtrW(m_eventWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Turns the two posted messages back into calls on the client. Both posts carry the same id in
// wParam and lParam, which is why the branches may read different parameters.
LRESULT HttpClient::EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* client = reinterpret_cast<HttpClient*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (client != nullptr) {
    if (message == kMessageFinished) {
      client->CompleteRequest(static_cast<std::uint64_t>(lParam));
      return 0;
    }
    if (message == kMessageProgress) {
      client->RelayProgress(static_cast<std::uint64_t>(wParam));
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
