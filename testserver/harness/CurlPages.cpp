/*
 * Fetches a fixed list of pages in turn on one libcurl handle, which is set up once so that
 * connections can be reused. Collect fills m_body, which Fetch empties before each page and then
 * measures. An object therefore serves one thread at a time.
 */
#include "testserver/harness/CurlPages.h"

#include <curl/curl.h>

#include <stdexcept>

#include "testserver/harness/TestServerHarness.h"

namespace tstest {

namespace {

// Called once for each piece of a body, so it appends. Any other return value than the size
// received makes libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

CURL* Handle(void* curl) { return static_cast<CURL*>(curl); }

}  // namespace

CurlPages::CurlPages(const TestServer& server, std::vector<std::string> urls) : m_urls(std::move(urls)) {
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init");
  m_curl = curl;
  curl_slist* headers = curl_slist_append(nullptr, (std::string("Cookie: ") + TestServer::kCookie).c_str());
  headers = curl_slist_append(headers, (std::string("x-addon-client-key: ") + TestServer::kClientKey).c_str());
  // libcurl does not copy the list, so it is kept until the destructor.
  m_headers = headers;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CAINFO, server.CaFile().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &m_body);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
}

CurlPages::~CurlPages() {
  curl_slist_free_all(static_cast<curl_slist*>(m_headers));
  curl_easy_cleanup(Handle(m_curl));
}

std::size_t CurlPages::Fetch() {
  std::size_t bytes = 0;
  for (const std::string& url : m_urls) {
    m_body.clear();
    curl_easy_setopt(Handle(m_curl), CURLOPT_URL, url.c_str());
    long status = 0;
    // The status is read only after a successful transfer; a failed one is reported with 0.
    if (curl_easy_perform(Handle(m_curl)) != CURLE_OK ||
        (curl_easy_getinfo(Handle(m_curl), CURLINFO_RESPONSE_CODE, &status), status != 200))
      throw std::runtime_error("curl GET " + url + ": " + std::to_string(status));
    bytes += m_body.size();
  }
  return bytes;
}

}  // namespace tstest
