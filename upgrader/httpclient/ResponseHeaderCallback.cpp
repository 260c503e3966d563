/*
 * Stops the transfer thread once the headers are in, until someone decides whether the body is
 * wanted. OnHeadersReceived runs the stored function and then sleeps; Resume, called from that
 * function or from another thread, stores the decision and wakes it. DispatchToWaiters then leads
 * the attached callbacks through the same step one after another, lending them the thread that
 * holds the real reply.
 */
#include "upgrader/httpclient/ResponseHeaderCallback.h"

#include "upgrader/httpclient/RequestThread.h"

ResponseHeaderCallback::ResponseHeaderCallback(Function onHeaders, bool headersOnly)
    : m_onHeaders(std::move(onHeaders)), m_headersOnly(headersOnly) {}

ResponseHeaderCallback::~ResponseHeaderCallback() = default;

void ResponseHeaderCallback::OnHeadersReceived() {
  if (!m_onHeaders) return;
  // Holds a reference through the wait, so the object outlives a function that drops the other
  // owners.
  std::shared_ptr<ResponseHeaderCallback> self = shared_from_this();
  m_onHeaders(self);
  std::unique_lock<std::mutex> guard(m_eventLock);
  // The flag is tested before sleeping, so a Resume that came from inside the function isn't lost.
  m_event.wait(guard, [this] { return m_signalled; });
  m_signalled = false;
}

void ResponseHeaderCallback::Resume(bool abort) {
  // Stored before the signal, so the released thread reads this decision.
  m_abort = abort;
  {
    std::lock_guard<std::mutex> guard(m_eventLock);
    m_signalled = true;
  }
  m_event.notify_one();
}

void ResponseHeaderCallback::OnTransferContinues(const std::shared_ptr<RequestThread>&) {}

std::string ResponseHeaderCallback::GetExtraHeaders() { return std::string(); }

bool ResponseHeaderCallback::AddWaiter(const std::shared_ptr<ResponseHeaderCallback>& waiter) {
  if (!waiter) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_dispatched.load()) return false;
  m_waiters.push_back(waiter);
  return true;
}

void ResponseHeaderCallback::DispatchToWaiters() {
  std::list<std::shared_ptr<ResponseHeaderCallback>> taken;
  if (!m_dispatched.load()) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock AddWaiter takes: a waiter gets into the list before the swap or is
    // refused.
    m_dispatched = true;
    taken.swap(m_waiters);
  }
  std::shared_ptr<RequestThread> mine;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    mine = m_requestThread.lock();
  }
  for (const auto& waiter : taken) {
    std::shared_ptr<RequestThread> own;
    {
      std::lock_guard<std::mutex> guard(waiter->m_threadLock);
      own = waiter->m_requestThread.lock();
    }
    waiter->SetSharedThread(mine);
    // Runs without m_lock, since it may block until this waiter is resumed.
    waiter->OnHeadersReceived();
    if (waiter->IsAborted()) {
      if (own) own->Cancel();
    } else {
      waiter->OnTransferContinues(own);
    }
  }
}

void ResponseHeaderCallback::GetHeader(const std::string& name, std::string& out) {
  std::shared_ptr<RequestThread> thread;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    thread = m_requestThread.lock();
    // A waiter's own request has no reply of its own, so the lent thread serves only when the own
    // one is gone.
    if (!thread) thread = m_sharedThread;
  }
  if (thread) thread->GetResponseHeader(name, out);
}

void ResponseHeaderCallback::SetSharedThread(const std::shared_ptr<RequestThread>& thread) {
  std::lock_guard<std::mutex> guard(m_threadLock);
  m_sharedThread = thread;
}

void ResponseHeaderCallback::SetRequestThread(const std::weak_ptr<RequestThread>& thread) {
  std::lock_guard<std::mutex> guard(m_threadLock);
  m_requestThread = thread;
}
