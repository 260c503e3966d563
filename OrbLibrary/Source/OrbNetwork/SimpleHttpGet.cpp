/*
 * Runs one blocking libcurl transfer that gathers the body in a string and then hands out a malloc
 * copy of it. The HTTP status is not looked at, so an error page's body comes back like any other.
 * An empty body gives a non-null block with a length of 0, which tells it from a failure.
 */
#include "OrbNetwork/SimpleHttpGet.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace OrbNetwork {
namespace {

constexpr std::size_t kBodyLimit = 16u << 20;

std::size_t Append(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  // A count other than the one offered makes curl_easy_perform fail, so a body over the limit
  // gives null and no partial text. With 16,777,000 bytes held, a piece of 1,000 would pass
  // 16,777,216 and is refused.
  if (body->size() + bytes > kBodyLimit) return 0;  // ends the transfer
  body->append(data, bytes);
  return bytes;
}

}  // namespace

char* SimpleHttpGet(const char* url, std::size_t* length, const SimpleHttpTarget*) {
  if (length) *length = 0;
  if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) return nullptr;
  CURL* curl = curl_easy_init();
  if (!curl) return nullptr;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "NetworkLibrary");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's trust store, as the other engines name it.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) return nullptr;
  // The extra byte holds the final zero, which *length leaves out.
  char* out = static_cast<char*>(std::malloc(body.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, body.data(), body.size());
  out[body.size()] = 0;
  if (length) *length = body.size();
  return out;
}

}  // namespace OrbNetwork
