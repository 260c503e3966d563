/*
 * Keeps one heap-allocated proxy record for the process and works out the system's proxy. SetProxy
 * fills the record and stores its pointer, GetProxyInfo lends that pointer out, and DeleteProxy
 * frees it, so a borrowed pointer must not be used after that. GetSystemProxy stands apart: it
 * never touches the record and only writes its results to the caller's strings, from the desktop
 * setting or else from environment variables.
 */
#include "OrbNetwork/Proxy.h"

#include <cstdlib>

#include "OrbCommon/StringUtil.h"
#include "OrbNetwork/NetLog.h"
#include "Platform/Net/DesktopProxy.h"

namespace OrbNetwork {

namespace {
PROXY_INFO* g_pProxy = nullptr;

// A variable set to an empty text counts as unset, so the search goes on to the next name.
const char* FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return nullptr;
}
}  // namespace

void SetProxy(CStringA type, CStringA host, CStringA port, CStringA user, CStringA password) {
  if (g_pProxy) {
    Detail::Log(Detail::kTagWarn, u"Already set proxy, %s in %s %d", NET_LOG_WHERE("OrbNetwork::SetProxy"));
    return;
  }
  auto* record = new PROXY_INFO;
  record->type = type;
  record->host = host;
  record->port = port;
  record->user = user;
  record->password = password;
  g_pProxy = record;
}

PROXY_INFO* GetProxyInfo() { return g_pProxy; }

void DeleteProxy() {
  delete g_pProxy;
  // Cleared so that GetProxyInfo gives null afterwards and SetProxy can install a record again.
  g_pProxy = nullptr;
}

BOOL GetSystemProxy(CStringA& host, CStringA& port) {
  // The desktop's setting first, when it names a proxy.
  if (Platform::DesktopProxy desktop; Platform::ReadDesktopProxy(desktop) && !desktop.host.empty()) {
    host = desktop.host.c_str();
    port = desktop.port.c_str();
    return TRUE;
  }
  const char* bypass = FirstSet({"no_proxy", "NO_PROXY"});
  // Only a lone "*" has an effect; a list of hosts is not evaluated here.
  if (bypass && TrimA(bypass) == "*") return TRUE;
  const char* setting = FirstSet({"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"});
  if (!setting) return TRUE;
  CStringA text = TrimA(setting);
  int scheme = text.Find("://");
  if (scheme >= 0) text = text.Mid(scheme + 3);
  int slash = text.Find('/');
  if (slash >= 0) text = text.Left(slash);
  // The last '@' ends the credentials, so a password may itself contain one: "u:p@x@gate:3128"
  // leaves "gate:3128".
  int at = text.ReverseFind('@');
  if (at >= 0) text = text.Mid(at + 1);
  if (text.IsEmpty()) return TRUE;
  // A bracketed IPv6 host holds colons of its own and must be taken before the split at the first
  // colon: "[a::b]:81" has its bracket at 5, giving host "a::b" and port "81".
  if (text[0] == '[') {
    int close = text.Find(']');
    if (close > 0) {
      host = text.Mid(1, close - 1);
      if (close + 1 < text.GetLength() && text[close + 1] == ':') port = text.Mid(close + 2);
      return TRUE;
    }
  }
  int colon = text.Find(':');
  if (colon >= 0) {
    host = text.Left(colon);
    port = text.Mid(colon + 1);
  } else {
    host = text;
  }
  return TRUE;
}

}  // namespace OrbNetwork
