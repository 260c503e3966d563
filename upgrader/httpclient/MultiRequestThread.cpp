/*
 * Runs a list of request workers together on one thread through a libcurl multi handle. Create
 * registers the batch, AddRequests fills it while its status is Created, and run prepares the
 * members, drives their transfers and gives each result code to the member that owns the handle.
 * m_handles leads from an easy handle back to its member for that step.
 */
#include "upgrader/httpclient/MultiRequestThread.h"

#include <curl/curl.h>

#include "upgrader/httpclient/HttpConnection.h"
#include "upgrader/httpclient/RequestRegistry.h"
#include "upgrader/httpclient/ResponseHandler.h"

namespace {

constexpr int kWaitMilliseconds = 15000;

}  // namespace

std::shared_ptr<MultiRequestThread> MultiRequestThread::Create(std::shared_ptr<HttpConnectionManager> manager,
                                                               std::shared_ptr<IResponseHandler> handler,
                                                               IRequestProgressIndicator* indicator) {
  auto batch = std::make_shared<MultiRequestThread>(std::move(manager), std::move(handler), indicator);
  batch->SetStatus(RequestStatus::Created);
  // The registry holds a weak reference, so the caller must keep the returned pointer for the
  // batch to live.
  RequestRegistry::Add(batch);
  return batch;
}

MultiRequestThread::MultiRequestThread(std::shared_ptr<HttpConnectionManager> manager,
                                       std::shared_ptr<IResponseHandler> handler, IRequestProgressIndicator* indicator)
    : RequestThread(std::move(manager), nullptr, std::move(handler), indicator, 0, false) {}

bool MultiRequestThread::AddRequests(std::list<std::shared_ptr<RequestThread>>& requests) {
  if (requests.empty() || GetStatus() != RequestStatus::Created) return false;
  // Counted before the splice, which empties the caller's list, and kept apart from m_members,
  // which run() clears.
  m_batchSize += requests.size();
  m_members.splice(m_members.end(), requests);
  return true;
}

void MultiRequestThread::AddBatch(const std::shared_ptr<MultiRequestThread>& child) {
  if (!child) return;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A weak link does not keep the child alive; Children and Cancel skip those that are gone.
  m_children.push_back(child);
}

std::vector<std::shared_ptr<MultiRequestThread>> MultiRequestThread::Children() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::vector<std::shared_ptr<MultiRequestThread>> alive;
  for (const auto& child : m_children) {
    if (auto batch = child.lock()) alive.push_back(batch);
  }
  return alive;
}

void MultiRequestThread::Cancel() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& child : m_children) {
      if (auto batch = child.lock()) batch->Cancel();
    }
  }
  RequestThread::Cancel();
}

void MultiRequestThread::run() {
  SetStatus(RequestStatus::Running);
  CURLM* multi = curl_multi_init();
  // The one look at the cancel state: a batch cancelled by now starts no member, yet its indicator
  // is still told at the end.
  if (multi != nullptr && IsCancelled()) {
    curl_multi_cleanup(multi);
    multi = nullptr;
  }
  if (multi != nullptr) {
    for (const auto& member : m_members) {
      if (!member) continue;
      member->Prepare();  // a member that cannot prepare reports that itself
      CURL* handle = member->GetHandle();
      if (handle == nullptr) continue;
      m_handles[handle] = member;
      member->StampAttempt();
      curl_multi_add_handle(multi, handle);
    }
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    int running = 0;
    curl_multi_perform(multi, &running);
    bool failed = false;
    while (running > 0) {
      // A timeout also returns CURLM_OK, so a quiet connection just leads to another perform after
      // 15 seconds.
      if (curl_multi_wait(multi, nullptr, 0, kWaitMilliseconds, nullptr) != CURLM_OK) {
        failed = true;
        break;
      }
      curl_multi_perform(multi, &running);
    }
    if (failed) {
      SetStatus(RequestStatus::Failed);
    } else {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // Handle and result are read first, because libcurl's message does not survive
        // curl_multi_remove_handle.
        CURL* handle = message->easy_handle;
        const int code = static_cast<int>(message->data.result);
        curl_multi_remove_handle(multi, handle);
        auto found = m_handles.find(handle);
        if (found != m_handles.end()) found->second->CheckResult(code);
      }
      // Says that the batch ran to its end; whether a member succeeded is settled by its own
      // CheckResult.
      SetStatus(RequestStatus::Succeeded);
    }
    // Handles still attached after a failed wait leave the multi handle first.
    for (const auto& entry : m_handles) curl_multi_remove_handle(multi, entry.first);
    curl_multi_cleanup(multi);
    // Until here the batch's references keep the members alive while libcurl may still use their
    // handles.
    m_handles.clear();
    m_members.clear();
  }
  if (IRequestProgressIndicator* indicator = GetIndicator()) indicator->OnRequestFinished(shared_from_this());
}
