/*
 * Owns one curl handle and measures its idle time from the stamp set by Touch.
 */
#include "upgrader/httpclient/HttpConnection.h"

#include <curl/curl.h>

#include "upgrader/httpclient/HttpClock.h"

HttpConnection::HttpConnection(std::string hostKey, CURL* handle) : m_hostKey(std::move(hostKey)), m_handle(handle) {}

HttpConnection::~HttpConnection() {
  if (m_handle != nullptr) curl_easy_cleanup(m_handle);
}

void HttpConnection::Touch() { m_lastUsed.store(HttpClock::UnixSeconds()); }

// Strictly more than the limit: stamped at 100, it is kept at 115 and expired at 116.
bool HttpConnection::IsExpired() const { return HttpClock::UnixSeconds() - m_lastUsed.load() > kIdleSeconds; }
