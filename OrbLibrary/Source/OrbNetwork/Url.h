// The one URL split of the HTTP engine: "scheme://host[:port]/path".
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {

struct URL_PARTS {
  CStringA scheme;  // lower case; "http" when the URL has no "://"
  CStringA host;    // an IPv6 literal without its brackets
  CStringA port;    // as written; empty when the URL names none
  CStringA path;    // the text after the "/" that ends the host part
  bool ipv6Literal = false;
};

// Splits `url`. A bracketed IPv6 literal keeps its colons in the host; a port
// follows its "]". Never fails: missing parts stay empty.
URL_PARTS ParseUrl(const CStringA& url);

// The server a URL names, compared without regard to case: scheme, host and
// port, lower case; a URL that names no port has "443" for https, else "80".
struct URL_SERVER {
  CStringA scheme, host, port;
  bool operator==(const URL_SERVER& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};
URL_SERVER ServerOfUrl(const CStringA& url);
// A hash of the server: equal servers have equal keys (unequal ones almost
// never do).
UINT64 ServerKey(const URL_SERVER& server);

// "80" for http, "443" for https, else empty.
CStringA DefaultPort(const CStringA& scheme);

// The Host header value: the host (an IPv6 literal in brackets), with
// ":port" when the port is not the scheme's default.
CStringA HostHeaderValue(const URL_PARTS& parts);

}  // namespace OrbNetwork
