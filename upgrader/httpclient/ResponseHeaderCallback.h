// A hook a request descriptor may carry: it sees the response headers before
// the body arrives and decides whether the transfer goes on, and it lets
// equal headers-only requests wait on the one that is actually sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class RequestThread;

class ResponseHeaderCallback : public std::enable_shared_from_this<ResponseHeaderCallback> {
 public:
  using Function = std::function<void(const std::shared_ptr<ResponseHeaderCallback>&)>;

  ResponseHeaderCallback(Function onHeaders, bool headersOnly);
  virtual ~ResponseHeaderCallback();
  ResponseHeaderCallback(const ResponseHeaderCallback&) = delete;
  ResponseHeaderCallback& operator=(const ResponseHeaderCallback&) = delete;

  // Runs the function with this callback and waits until Resume (or the
  // request is cancelled). Without a function it returns at once.
  virtual void OnHeadersReceived();
  // Stores the decision (true stops the transfer) and releases one wait.
  virtual void Resume(bool abort);
  virtual void OnTransferContinues(const std::shared_ptr<RequestThread>& thread);
  virtual std::string GetExtraHeaders();

  // False for a null waiter or once the waiters were dispatched.
  bool AddWaiter(const std::shared_ptr<ResponseHeaderCallback>& waiter);
  // Runs the waiters attached so far, once.
  void DispatchToWaiters();
  // The first value stored under the lower-case name by the request thread
  // (or the shared one); out stays unchanged otherwise.
  void GetHeader(const std::string& name, std::string& out);
  void SetSharedThread(const std::shared_ptr<RequestThread>& thread);
  void SetRequestThread(const std::weak_ptr<RequestThread>& thread);
  // Ends a wait in OnHeadersReceived with the abort decision.
  void CancelWait() { Resume(true); }

  bool IsHeadersOnly() const { return m_headersOnly; }
  bool IsAborted() const { return m_abort.load(); }
  bool IsDispatched() const { return m_dispatched.load(); }

  // Seconds; above 0 it replaces the request's total time-out.
  std::int32_t timeoutOverride = 0;

 private:
  Function m_onHeaders;
  std::mutex m_eventLock;
  std::condition_variable m_event;
  bool m_signalled = false;  // the auto-reset event's state
  std::atomic<bool> m_abort{false};
  std::mutex m_threadLock;  // guards the two thread references
  std::weak_ptr<RequestThread> m_requestThread;
  std::mutex m_lock;  // guards the waiters
  std::list<std::shared_ptr<ResponseHeaderCallback>> m_waiters;
  std::shared_ptr<RequestThread> m_sharedThread;
  std::atomic<bool> m_dispatched{false};
  const bool m_headersOnly;
};

// A callback that also takes a file name from the response headers; the
// client only asks whether a callback is one.
class ResponseHeaderFileNameCallback : public ResponseHeaderCallback {
 public:
  using ResponseHeaderCallback::ResponseHeaderCallback;
};
