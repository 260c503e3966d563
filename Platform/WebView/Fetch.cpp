/*
 * Carries out a single HTTP or HTTPS request with a fresh libcurl handle and blocks the calling
 * thread until it ends. While curl_easy_perform runs, libcurl hands header lines and body bytes to
 * callbacks that write straight into the FetchResult being built, and another callback polls the
 * abort flag. Transport failures are reported in the result's fields, while an HTTP error status
 * such as 404 still counts as a transferred response. The request and the flag it points to must
 * stay alive until the call returns.
 */
#include "Platform/WebView/Fetch.h"

#include <curl/curl.h>

#include <cstdlib>
#include <strings.h>

namespace Platform::WebView {

namespace {

// The body comes in pieces, so each is appended. Returning a number other than the size offered
// would make libcurl stop the transfer with a write error.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<FetchResult*>(user)->body.append(data, size * count);
  return size * count;
}

std::string Trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Gets one header line per call. "Location: /a:b" is split at its first colon into "Location" and
// "/a:b"; the blank line that ends the headers has no colon and is left out.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<FetchResult*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    result->headers.clear();  // a new response (after a proxy's tunnel reply)
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon != std::string::npos) result->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  return line.size();
}

// A return of 1 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort != nullptr && abort->load() ? 1 : 0;
}

// libcurl splits this text at the first colon, so a password may hold colons but a user name may
// not.
std::string UserPassword(const std::pair<std::string, std::string>& credentials) {
  return credentials.first + ":" + credentials.second;
}

}  // namespace

std::optional<std::string> FetchResult::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return std::nullopt;
}

FetchResult Fetch(const FetchRequest& request) {
  FetchResult result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.error = "curl_easy_init failed";
    return result;
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts: signals concern the whole process, and this
  // code runs on worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (request.abort != nullptr) {
    // Progress callbacks are off by default; without this line OnProgress would not be called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.abort);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);

  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so request.body must outlive the transfer. The explicit size
    // lets the body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  // Each line is copied as it is appended, so the temporaries below are fine, but the list itself
  // must live until the transfer has ended.
  curl_slist* headers = nullptr;
  for (const auto& line : request.headers) headers = curl_slist_append(headers, line.c_str());
  if (!request.cookieHeader.empty()) headers = curl_slist_append(headers, ("Cookie: " + request.cookieHeader).c_str());
  if (!request.language.empty()) headers = curl_slist_append(headers, ("Accept-Language: " + request.language).c_str());
  if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!request.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());

  std::string serverUser, proxyUser;
  if (request.serverCredentials) {
    serverUser = UserPassword(*request.serverCredentials);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERPWD, serverUser.c_str());
  }
  if (request.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy->url.c_str());
    if (request.proxyCredentials) {
      proxyUser = UserPassword(*request.proxyCredentials);
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxyUser.c_str());
    }
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
  }

  const CURLcode code = curl_easy_perform(curl);
  result.curlCode = code;
  long status = 0, connect = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // When a proxy answers CONNECT with 407, the transfer fails without a response from the server,
  // and this code is what tells the refusal from a broken connection.
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect);
  if (code == CURLE_OK) {
    result.transferred = true;
    result.status = static_cast<int>(status);
  } else {
    result.error = curl_easy_strerror(code);
    if (connect >= 300) result.connectStatus = static_cast<int>(connect);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace Platform::WebView
