// The scope key of a URL: the lower-case text of its scheme, "://", host and
// port, by which connections are pooled and the Host header is built.
#pragma once

#include <string>

// withScheme: begin with the scheme and "://" (when the URL has one).
// pathLevels above 0: append that many leading path segments; below 0: keep
// only the last two dot-separated pieces of the key. An empty URL gives an
// empty key.
std::string UrlScopeKey(const std::string& url, bool withScheme, int pathLevels);
