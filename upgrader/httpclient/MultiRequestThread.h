// A batch of prepared request workers run at the same time over one libcurl
// multi handle, with HTTP/2 multiplexing. Each member is attempted once and
// maps its own result; the batch then reports to the client. The first
// batch of a multi-request links the later ones, so that cancelling it stops
// every batch that has not started.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "upgrader/httpclient/RequestThread.h"

class MultiRequestThread : public RequestThread {
 public:
  static std::shared_ptr<MultiRequestThread> Create(std::shared_ptr<HttpConnectionManager> manager,
                                                    std::shared_ptr<IResponseHandler> handler,
                                                    IRequestProgressIndicator* indicator);
  MultiRequestThread(std::shared_ptr<HttpConnectionManager> manager, std::shared_ptr<IResponseHandler> handler,
                     IRequestProgressIndicator* indicator);

  // Moves the list's entries to the end of the batch; false, with the list
  // left as it was, when it is empty or the batch was started.
  bool AddRequests(std::list<std::shared_ptr<RequestThread>>& requests);
  // Links a later batch to this first one.
  void AddBatch(const std::shared_ptr<MultiRequestThread>& child);

  void run() override;
  // Cancels the linked batches and this one; members already running go on.
  void Cancel() override;
  bool IsUrgent() const override { return false; }
  bool IsBackground() const override { return false; }

  // How many members were added, and the linked batches still alive.
  std::size_t BatchSize() const { return m_batchSize; }
  std::vector<std::shared_ptr<MultiRequestThread>> Children();

 private:
  std::list<std::shared_ptr<RequestThread>> m_members;
  std::map<CURL*, std::shared_ptr<RequestThread>> m_handles;
  std::list<std::weak_ptr<MultiRequestThread>> m_children;
  std::recursive_mutex m_lock;  // guards m_children
  std::size_t m_batchSize = 0;
};
