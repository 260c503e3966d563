// The pool of libcurl easy handles: one per transfer, given back afterwards,
// so that a later request to the same scheme, host and port runs on the same
// handle and its live connection. Idle handles expire after 15 seconds. The
// managers of the process bracket libcurl's global initialisation.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class HttpConnection;
class HttpHead;

class HttpConnectionManager {
 public:
  HttpConnectionManager() = default;
  ~HttpConnectionManager();
  HttpConnectionManager(const HttpConnectionManager&) = delete;
  HttpConnectionManager& operator=(const HttpConnectionManager&) = delete;

  // The first manager of the process to start runs curl_global_init; false
  // when that fails (a later Shutdown still balances it).
  bool Init();
  // Empties the pool; the last manager to stop runs curl_global_cleanup.
  void Shutdown();

  // A handle for the request: the one pooled earliest under the request's
  // host key (reset to default options) unless exclusive, else a new one
  // with TLS 1.2 as the minimum. Stores the key in head->hostKey. Null when
  // the URL gives no key; a connection with a null handle when libcurl
  // cannot make one.
  std::shared_ptr<HttpConnection> GetConnection(const std::shared_ptr<HttpHead>& head, bool exclusive);
  // Takes a connection back into the pool, reset, unless it has no handle,
  // no key or is not reusable.
  void ReleaseConnection(const std::shared_ptr<HttpConnection>& connection);
  // Drops the connections idle for more than 15 seconds.
  void Sweep();

 private:
  std::recursive_mutex m_lock;
  std::multimap<std::string, std::shared_ptr<HttpConnection>> m_pool;
  // Read by Sweep without the lock.
  std::atomic<std::size_t> m_pooled{0};
  std::atomic<std::int64_t> m_oldest{0};
  bool m_initialised = false;
};
