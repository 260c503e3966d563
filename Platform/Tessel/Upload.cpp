#include "Platform/Tessel/Upload.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace tessel {

namespace {

constexpr const char* kBatchPath = "/tessel/v1/batches";

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

int AbortWhenStopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// An HTTP proxy for the HTTPS upload may be named "https://": that scheme
// names the traffic it carries; the proxy itself speaks plain HTTP.
std::string CurlProxy(const std::string& proxy) {
  constexpr std::string_view kHttps = "https://";
  if (proxy.compare(0, kHttps.size(), kHttps) == 0) return "http://" + proxy.substr(kHttps.size());
  return proxy;
}

}  // namespace

void InitUploads() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long PostBatch(const UploadTarget& target, const std::string& body, const std::atomic<bool>& stop) {
  InitUploads();
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  const std::string url = "https://" + target.collectorHost + kBatchPath;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenStopped);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  // Inactivity ends the request; any progress renews it.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  const std::string proxy = CurlProxy(target.proxy);
  if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

}  // namespace tessel
