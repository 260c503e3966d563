// Which hosts get the client's own request headers and cookies, decided on
// the URL as libcurl parses it.
#pragma once

#include <string>
#include <vector>

// True when the URL is https and its host, with ":" and the port when the
// URL names one, equals an entry or ends with "." and the entry. An entry
// without a port never matches a URL with one. Comparison is byte for byte.
bool IsTrustedHost(const std::string& url, const std::vector<std::string>& suffixes);

// True when both URLs parse and have the same scheme, host and port (the
// scheme's default port when none is named); hosts compare without case.
bool IsSameOrigin(const std::string& a, const std::string& b);

// The scheme of the URL in lower case; empty when it does not parse.
std::string UrlScheme(const std::string& url);
