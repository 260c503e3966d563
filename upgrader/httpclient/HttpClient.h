// The upgrader's HTTP client: a pool of workers with a queue of waiting
// requests, sharing of identical requests, synchronous and asynchronous
// requests, and delivery of finished requests to their handlers on the
// worker, on the client's dispatcher or on the thread that called Init.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Win32/Types.h"
#include "upgrader/httpclient/RequestStatus.h"
#include "upgrader/httpclient/ResponseHandler.h"

namespace Poco {
class ThreadPool;
}

class HttpConnectionManager;
class HttpHead;
class ILocalAddressListener;
class MultiRequestThread;
class RequestThread;
class ResponseHeaderCallback;

class HttpClient : public IRequestProgressIndicator {
 public:
  static constexpr UINT kMessageFinished = 3024;
  static constexpr UINT kMessageProgress = 3025;

  HttpClient(ILocalAddressListener* listener, ILogHelper* logHelper);
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool Init();
  // Cancels what runs, waits for the pool and the dispatcher without
  // holding the queue's lock, and empties the queues.
  void Shutdown();
  bool IsInitialized() const { return m_initialized.load(); }

  RequestStatus SendSyncRequest(const HttpHead& head, std::string& response);
  std::shared_ptr<RequestThread> SendAsyncRequest(const HttpHead& head, std::shared_ptr<IResponseHandler> handler,
                                                  int progressMode, bool detached);
  // Runs the workers in batches of 10 (whatever batchSize says), each over
  // one multi handle: queued, or one after another on this thread. Returns
  // the first batch, which links the later ones; empty for an empty list.
  std::shared_ptr<MultiRequestThread> SendMultiRequest(std::list<std::shared_ptr<RequestThread>> workers,
                                                       std::shared_ptr<IResponseHandler> handler, bool queued,
                                                       int batchSize);

  void QueueRequest(const std::shared_ptr<RequestThread>& request);
  void DispatchPending();
  void StartOnPool(const std::shared_ptr<RequestThread>& request);
  bool TryMergeRequest(const std::shared_ptr<RequestThread>& request);
  bool TryJoinHeaderRequest(const std::string& key, const std::shared_ptr<ResponseHeaderCallback>& callback);
  void RemoveFromMergeTables(const std::shared_ptr<RequestThread>& request);

  void OnRequestFinished(const std::shared_ptr<RequestThread>& request) override;
  void OnRequestProgress(const std::shared_ptr<RequestThread>& request) override;
  void CompleteRequest(std::uint64_t id);
  void DeliverResponse(const std::shared_ptr<RequestThread>& request);
  void RelayProgress(std::uint64_t id);
  void DeliverProgress(const std::shared_ptr<RequestThread>& request);

  // The pool's figures and the queue's length.
  int PoolCapacity() const;
  int PoolAvailable() const;
  std::size_t PendingCount() const { return m_pendingCount.load(); }
  std::size_t RunningCount() const { return m_runningCount.load(); }
  std::vector<std::shared_ptr<RequestThread>> PendingRequests();

  IDownloadNotifier* downloadNotifier = nullptr;

 private:
  void DispatcherLoop();
  void CreateEventWindow();
  static LRESULT EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void UpdateCounts();  // under m_queueLock

  std::unique_ptr<Poco::ThreadPool> m_threadPool;
  std::list<std::shared_ptr<RequestThread>> m_pendingRequests;
  std::map<std::string, std::weak_ptr<RequestThread>> m_mergeTable;
  std::map<std::string, std::weak_ptr<ResponseHeaderCallback>> m_headerMergeTable;
  std::list<std::shared_ptr<RequestThread>> m_runningRequests;
  mutable std::recursive_mutex m_queueLock;
  std::atomic<std::size_t> m_pendingCount{0};
  std::atomic<std::size_t> m_runningCount{0};
  std::atomic<bool> m_initialized{false};
  HWND m_eventWindow = nullptr;
  std::future<void> m_dispatcherTask;
  std::list<std::shared_ptr<RequestThread>> m_finishedRequests;
  std::mutex m_finishedLock;
  std::condition_variable m_finishedEvent;
  std::shared_ptr<HttpConnectionManager> m_connectionManager;
  ILogHelper* const m_logHelper;
};
