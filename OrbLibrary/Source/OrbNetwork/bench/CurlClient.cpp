/*
 * Drives a set of parallel libcurl transfers from the calling thread and counts the good ones. Run
 * grows the pool of easy handles when needed, adds them to the multi handle, then alternates
 * between performing, reading finished messages and waiting. A finished transfer is checked and
 * added again until the time is up, after which the remaining ones drain. The CPU and context
 * switch figures are left at zero for the caller to fill in.
 */
#include "CurlClient.h"

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <vector>

namespace BenchHttp {

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kRequestTimeoutMs = 30000;

struct Transfer {
  CURL* easy = nullptr;
  std::vector<char> body;
};

// Returning less than the full byte count would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::vector<char>*>(user);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

}  // namespace

struct CurlClient::Impl {
  std::string caFile;
  CURLM* multi = nullptr;
  // A deque does not move its elements when it grows at the end, so pointers to a Transfer held by
  // its easy handle stay valid.
  std::deque<Transfer> transfers;
};

CurlClient::CurlClient(const std::string& caFile) : m_impl(std::make_unique<Impl>()) {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
  m_impl->caFile = caFile;
  m_impl->multi = curl_multi_init();
  curl_multi_setopt(m_impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 16L);
}

CurlClient::~CurlClient() {
  for (Transfer& t : m_impl->transfers) curl_easy_cleanup(t.easy);
  curl_multi_cleanup(m_impl->multi);
}

Figures CurlClient::Run(const std::string& url, size_t size, int parallel, double seconds) {
  Impl& m = *m_impl;
  while (static_cast<int>(m.transfers.size()) < parallel) m.transfers.push_back(Transfer{curl_easy_init(), {}});
  for (int i = 0; i < parallel; ++i) {
    Transfer& t = m.transfers[static_cast<size_t>(i)];
    curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t.body);
    curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(t.easy, CURLOPT_CAINFO, m.caFile.c_str());
    curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
    t.body.clear();
    curl_multi_add_handle(m.multi, t.easy);
  }
  const auto start = Clock::now();
  // With `seconds` 0 the end equals the start, so nothing is restarted and each transfer runs
  // once: `parallel` 1 gives one request.
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Figures f;
  int active = parallel;
  while (active > 0) {
    int running = 0;
    if (curl_multi_perform(m.multi, &running) != CURLM_OK) {
      f.ok = false;
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m.multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      // Copied out now, because the message does not outlive the removal of its handle below.
      const CURLcode result = message->data.result;
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      curl_multi_remove_handle(m.multi, t->easy);
      --active;
      // After one failure no transfer is started again, but those in flight are still collected.
      if (result != CURLE_OK || code != 200 || t->body.size() != size) {
        f.ok = false;
        continue;
      }
      ++f.requests;
      t->body.clear();
      if (f.ok && Clock::now() < end) {
        curl_multi_add_handle(m.multi, t->easy);
        ++active;
      }
    }
    // Sleeps until there is socket activity, for 100 ms at most, instead of spinning.
    if (active > 0) curl_multi_poll(m.multi, nullptr, 0, 100, nullptr);
  }
  // Includes the drain after `end`, whose requests are counted too.
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

}  // namespace BenchHttp
