/*
 * Answers host questions from the parts libcurl finds in a URL, so the check and the transfer read
 * it alike. Parse yields parts that are not ok on a failure, and the callers then answer false or
 * an empty scheme.
 */
#include "upgrader/httpclient/TrustedHost.h"

#include <curl/curl.h>

#include <memory>

#include "upgrader/StringUtil.h"

namespace {

struct UrlParts {
  bool ok = false;
  std::string scheme, host, port, defaultedPort;
};

std::string Part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::string();
  std::string result(text);
  // The text belongs to libcurl's allocator, so it is copied and released here.
  curl_free(text);
  return result;
}

UrlParts Parse(const std::string& text) {
  UrlParts parts;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || text.empty() || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return parts;
  parts.scheme = StringUtil::ToLower(Part(url.get(), CURLUPART_SCHEME, 0));
  parts.host = Part(url.get(), CURLUPART_HOST, 0);
  // Empty unless the URL names a port; defaultedPort gives 443 for a plain https URL, which makes
  // it equal to one with ":443".
  parts.port = Part(url.get(), CURLUPART_PORT, 0);
  parts.defaultedPort = Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts.ok = !parts.scheme.empty() && !parts.host.empty();
  return parts;
}

}  // namespace

bool IsTrustedHost(const std::string& url, const std::vector<std::string>& suffixes) {
  const UrlParts parts = Parse(url);
  if (!parts.ok || parts.scheme != "https") return false;
  const std::string key = parts.port.empty() ? parts.host : parts.host + ":" + parts.port;
  for (const std::string& entry : suffixes) {
    if (entry.empty()) continue;
    if (key == entry) return true;
    // The byte before the suffix must be a dot. With "example.com", "api.example.com" has one at
    // index 3 and matches; "badexample.com" has "d" at index 2 and doesn't.
    if (key.size() > entry.size() && StringUtil::EndsWith(key, entry) && key[key.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool IsSameOrigin(const std::string& a, const std::string& b) {
  const UrlParts left = Parse(a), right = Parse(b);
  return left.ok && right.ok && left.scheme == right.scheme && StringUtil::EqualsNoCase(left.host, right.host) &&
         left.defaultedPort == right.defaultedPort;
}

std::string UrlScheme(const std::string& url) { return Parse(url).scheme; }
