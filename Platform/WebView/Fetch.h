// One HTTP exchange of the headless engine, made with libcurl: redirects
// are not followed (each is a navigation of its own) and the challenge of a
// server or a proxy comes back to the caller.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Platform::WebView {

struct FetchProxy {
  std::string url;  // "scheme://host:port"
  std::string host;
  unsigned port = 0;
};

struct FetchRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::string cookieHeader;  // "" for none
  std::optional<FetchProxy> proxy;
  std::optional<std::pair<std::string, std::string>> serverCredentials;
  std::optional<std::pair<std::string, std::string>> proxyCredentials;
  std::string userAgent;
  std::string language;
  // Set from another thread, ends the exchange early.
  const std::atomic<bool>* abort = nullptr;
};

struct FetchResult {
  bool transferred = false;  // a response came back
  int status = 0;
  // The proxy refused the tunnel with this status (407), no response.
  int connectStatus = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  int curlCode = 0;
  std::string error;
  // The first value of a header, the name compared without case.
  std::optional<std::string> Header(const std::string& name) const;
};

FetchResult Fetch(const FetchRequest& request);

}  // namespace Platform::WebView
