// The process-wide settings every transfer of the HTTP client reads. They are
// written by the update engine before the first request and only read after.
#pragma once

#include <string>
#include <vector>

struct HttpSettings {
  std::string userAgent;
  std::string cookieFile;  // "cookie.txt" until the engine sets a full path
  std::string proxy;
  std::string proxyUser;
  std::string proxyPassword;
  std::string deviceLanguage;
  // Hosts (host or host:port) whose file transfers carry the client's own
  // headers and cookies; the machine setting or the built-in list.
  std::vector<std::string> trustedHostSuffixes;
};

// The one set of the process.
HttpSettings& GetHttpSettings();

void SetHttpUserAgent(const std::string& userAgent);
std::string GetHttpUserAgent();
