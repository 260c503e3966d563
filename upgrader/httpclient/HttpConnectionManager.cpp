/*
 * Lends curl handles to requests and keeps returned ones for later requests with the same key.
 * GetConnection takes the entry out of the pool, so a pooled handle has one borrower at a time,
 * and ReleaseConnection stamps it and puts it back. Sweep first consults two atomics, so it takes
 * the lock only when something may have expired. A process-wide count decides which manager sets
 * up and cleans up libcurl.
 */
#include "upgrader/httpclient/HttpConnectionManager.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>

#include "upgrader/httpclient/HttpClock.h"
#include "upgrader/httpclient/HttpConnection.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/UrlScopeKey.h"

namespace {

std::atomic<std::int64_t> g_initialisedManagers{0};

// TLS 1.2 or later on every handle the pool hands out; a reset would
// otherwise take the minimum away from a reused handle.
void RequireTls12(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

}  // namespace

HttpConnectionManager::~HttpConnectionManager() = default;

bool HttpConnectionManager::Init() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_oldest = 0;
  const std::int64_t count = ++g_initialisedManagers;
  m_initialised = true;
  if (count == 1) return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  return true;
}

void HttpConnectionManager::Shutdown() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A repeated Shutdown must not lower the process-wide count again.
  if (!m_initialised) return;
  m_initialised = false;
  // The pooled handles have to go before curl_global_cleanup may run.
  m_pool.clear();
  m_pooled = 0;
  m_oldest = 0;
  if (--g_initialisedManagers == 0) curl_global_cleanup();
}

std::shared_ptr<HttpConnection> HttpConnectionManager::GetConnection(const std::shared_ptr<HttpHead>& head,
                                                                     bool exclusive) {
  if (!head) return nullptr;
  std::string key = UrlScopeKey(head->url, true, 0);
  if (key.empty()) return nullptr;
  head->hostKey = key;
  std::shared_ptr<HttpConnection> connection;
  if (!exclusive) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_pool.find(key);  // the first of equal keys is the one pooled earliest
    if (it != m_pool.end()) {
      connection = std::move(it->second);
      m_pool.erase(it);
      m_pooled = m_pool.size();
    }
  }
  if (connection) {
    // The reset clears the previous request's options but keeps the handle's live connections,
    // which are the point of pooling it.
    curl_easy_reset(connection->GetHandle());
    RequireTls12(connection->GetHandle());
    return connection;
  }
  CURL* handle = curl_easy_init();
  if (handle != nullptr) RequireTls12(handle);
  return std::make_shared<HttpConnection>(std::move(key), handle);
}

void HttpConnectionManager::ReleaseConnection(const std::shared_ptr<HttpConnection>& connection) {
  if (!connection || connection->GetHandle() == nullptr || connection->GetHostKey().empty() ||
      !connection->IsReusable()) {
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  curl_easy_reset(connection->GetHandle());
  connection->Touch();
  // Entries already pooled have older stamps, so only the first one sets m_oldest. GetConnection
  // leaves it alone, so it may be too old, which costs Sweep a needless pass but never hides an
  // expired entry.
  if (m_pool.empty()) m_oldest = connection->GetLastUsed();
  m_pool.emplace(connection->GetHostKey(), connection);
  m_pooled = m_pool.size();
}

void HttpConnectionManager::Sweep() {
  const std::int64_t oldest = m_oldest.load();
  if (m_pooled.load() == 0 || oldest <= 0) return;
  if (HttpClock::UnixSeconds() - oldest <= HttpConnection::kIdleSeconds) return;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
  for (auto it = m_pool.begin(); it != m_pool.end();) {
    if (it->second->IsExpired()) {
      it = m_pool.erase(it);
    } else {
      smallest = std::min(smallest, it->second->GetLastUsed());
      ++it;
    }
  }
  m_pooled = m_pool.size();
  // With stamps 100 and 110, a sweep at 116 drops the first and sets m_oldest to 110, so the next
  // full pass comes at 126 or later.
  m_oldest = m_pool.empty() ? 0 : smallest;
}
