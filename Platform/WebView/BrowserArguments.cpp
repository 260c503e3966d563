/*
 * Splits a browser argument string at single spaces and accepts it when each piece is one of the
 * known switches. ParseBrowserArguments walks the string and hands a proxy value to
 * ParseProxyList, which uses ParseServer for each server, and a feature list to ParseFeatures. A
 * helper may have filled part of the result before it fails, so a refusal anywhere drops the whole
 * result.
 */
#include "Platform/WebView/BrowserArguments.h"

#include <string_view>

namespace Platform::WebView {

namespace {

using View = std::u16string_view;

// substr stops at the end of text, so a text shorter than the prefix compares unequal.
bool StartsWith(View text, View prefix) { return text.substr(0, prefix.size()) == prefix; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string Lowered(View text) {
  std::u16string out(text);
  for (char16_t& c : out) c = Lower(c);
  return out;
}

bool HostCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
         c == u'-' || c == u'_';
}

// "scheme://host:port" with a known scheme, a plain or bracketed host and a
// port of 1 to 65535.
std::optional<ProxyServer> ParseServer(View text) {
  const std::size_t colonSlashes = text.find(u"://");
  if (colonSlashes == View::npos) return std::nullopt;
  ProxyServer server;
  server.scheme = Lowered(text.substr(0, colonSlashes));
  static constexpr View kSchemes[] = {u"http", u"https", u"socks", u"socks4", u"socks4a", u"socks5"};
  bool known = false;
  for (View scheme : kSchemes) known = known || server.scheme == scheme;
  if (!known) return std::nullopt;
  View rest = text.substr(colonSlashes + 3);
  // The last colon splits off the port, so the colons of a bracketed address stay in the host:
  // "[::1]:1080" gives "[::1]" and "1080".
  const std::size_t colon = rest.rfind(u':');
  if (colon == View::npos || colon == 0) return std::nullopt;
  View host = rest.substr(0, colon);
  View port = rest.substr(colon + 1);
  if (host.front() == u'[') {
    if (host.size() < 3 || host.back() != u']') return std::nullopt;
    for (char16_t c : host.substr(1, host.size() - 2))
      if (!((c >= u'0' && c <= u'9') || (Lower(c) >= u'a' && Lower(c) <= u'f') || c == u':' || c == u'.'))
        return std::nullopt;
  } else {
    for (char16_t c : host)
      if (!HostCharacter(c)) return std::nullopt;
  }
  // Five digits at most keep value within 99999, so it cannot overflow before the range test.
  // Leading zeros pass: "00080" gives 80.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char16_t c : port) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  server.host = std::u16string(host);
  server.port = value;
  return server;
}

bool ParseProxyList(View value, BrowserArguments& out) {
  const std::size_t semicolon = value.find(u';');
  if (semicolon == View::npos) {
    std::optional<ProxyServer> server = ParseServer(value);
    if (!server) return false;
    out.proxies.push_back(*server);
    return true;
  }
  // The pair form: the same proxy for the http and the https scheme.
  View first = value.substr(0, semicolon);
  View second = value.substr(semicolon + 1);
  if (!StartsWith(first, u"http://") || !StartsWith(second, u"https://")) return false;
  // Both halves are parsed as http so that the same host and port rules apply, and the second gets
  // its own scheme afterwards. A further semicolon lands in the second host or port and is refused
  // there.
  std::optional<ProxyServer> http = ParseServer(u"http://" + std::u16string(first.substr(7)));
  std::optional<ProxyServer> https = ParseServer(u"http://" + std::u16string(second.substr(8)));
  if (!http || !https || http->host != https->host || http->port != https->port) return false;
  https->scheme = u"https";
  out.proxies.push_back(*http);
  out.proxies.push_back(*https);
  return true;
}

// An empty value names no feature and is accepted, while an empty name is not: "A,,B" fails in the
// second round and "A," at the check after the comma.
bool ParseFeatures(View value, BrowserArguments& out) {
  while (!value.empty()) {
    const std::size_t comma = value.find(u',');
    View name = value.substr(0, comma);
    if (name.empty()) return false;
    for (char16_t c : name)
      if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
    out.disabledFeatures.emplace_back(name);
    if (comma == View::npos) break;
    value = value.substr(comma + 1);
    if (value.empty()) return false;
  }
  return true;
}

}  // namespace

std::optional<BrowserArguments> ParseBrowserArguments(const std::u16string& text) {
  BrowserArguments out;
  // Shared by both proxy switches, so a second one of either kind is refused, while --disable-gpu
  // may repeat and repeated feature lists add up.
  bool proxySeen = false;
  View rest = text;
  while (!rest.empty()) {
    const std::size_t space = rest.find(u' ');
    View token = rest.substr(0, space);
    if (token.empty()) return std::nullopt;  // two spaces, or a leading one
    if (token == u"--no-proxy-server") {
      if (proxySeen) return std::nullopt;
      proxySeen = true;
      out.noProxy = true;
    } else if (StartsWith(token, u"--proxy-server=")) {
      if (proxySeen || !ParseProxyList(token.substr(15), out)) return std::nullopt;
      proxySeen = true;
    } else if (StartsWith(token, u"--disable-features=")) {
      if (!ParseFeatures(token.substr(19), out)) return std::nullopt;
    } else if (token == u"--disable-gpu") {
      out.disableGpu = true;
    } else {
      return std::nullopt;
    }
    if (space == View::npos) break;
    rest = rest.substr(space + 1);
    if (rest.empty()) return std::nullopt;  // a trailing space
  }
  return out;
}

}  // namespace Platform::WebView
