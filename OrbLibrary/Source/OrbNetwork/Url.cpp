/*
 * Splits URLs by plain text search, without validating or decoding anything, and derives a server
 * identity and a Host header value from the parts. ServerOfUrl lower-cases the URL before parsing
 * and fills in a port, so its result can be compared or passed to ServerKey. HostHeaderValue takes
 * ParseUrl's parts as they are and asks DefaultPort whether the port needs writing.
 */
#include "OrbNetwork/Url.h"

#include <initializer_list>

namespace OrbNetwork {

URL_PARTS ParseUrl(const CStringA& url) {
  URL_PARTS parts;
  CStringA rest = url;
  int scheme = rest.Find("://");
  if (scheme >= 0) {
    parts.scheme = rest.Left(scheme);
    parts.scheme.MakeLower();
    rest = rest.Mid(scheme + 3);
  } else {
    parts.scheme = "http";
  }
  int slash = rest.Find('/');
  CStringA hostPart = slash >= 0 ? rest.Left(slash) : rest;
  parts.path = slash >= 0 ? rest.Mid(slash + 1) : CStringA();
  if (!hostPart.IsEmpty() && hostPart[0] == '[') {
    int close = hostPart.Find(']');
    if (close > 0) {
      parts.ipv6Literal = true;
      parts.host = hostPart.Mid(1, close - 1);
      CStringA after = hostPart.Mid(close + 1);
      if (!after.IsEmpty() && after[0] == ':') parts.port = after.Mid(1);
      return parts;
    }
  }
  int colon = hostPart.Find(':');
  if (colon >= 0) {
    parts.host = hostPart.Left(colon);
    parts.port = hostPart.Mid(colon + 1);
  } else {
    parts.host = hostPart;
  }
  return parts;
}

URL_SERVER ServerOfUrl(const CStringA& url) {
  CStringA lower = url;
  lower.MakeLower();
  URL_PARTS parts = ParseUrl(lower);
  URL_SERVER server{parts.scheme, parts.host, parts.port};
  if (server.port.IsEmpty()) server.port = parts.scheme == "https" ? "443" : "80";
  return server;
}

UINT64 ServerKey(const URL_SERVER& server) {
  // FNV-1a over the three parts, each ended by a zero byte.
  UINT64 hash = 14695981039346656037ull;
  for (const CStringA* part : {&server.scheme, &server.host, &server.port}) {
    const char* text = part->GetString();
    // Running to i == n hashes the ending zero, so "ab" + "c" and "a" + "bc" feed different bytes.
    for (int i = 0, n = part->GetLength(); i <= n; ++i) {
      hash ^= static_cast<unsigned char>(i < n ? text[i] : 0);
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

CStringA DefaultPort(const CStringA& scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return CStringA();
}

CStringA HostHeaderValue(const URL_PARTS& parts) {
  CStringA value = parts.ipv6Literal ? "[" + parts.host + "]" : parts.host;
  // A scheme without a default compares against the empty string, so its port is written.
  if (!parts.port.IsEmpty() && parts.port != DefaultPort(parts.scheme)) value += ":" + parts.port;
  return value;
}

}  // namespace OrbNetwork
