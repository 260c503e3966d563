#include "NuExplorer/Settings/ProxyUrl.h"

#include "OrbCommon/UrlText.h"

CStringA BuildProxyUrl(const NetworkProxy& proxy) {
  CStringA url = proxy.kind == 0 ? "https://" : proxy.kind == 1 ? "socks5://" : "";
  if (!proxy.userName.IsEmpty() && !proxy.password.IsEmpty()) {
    // The password arrives in the thread code page; the URL carries its
    // UTF-8 bytes. The encoder writes a space as "+", which a URL's user
    // part keeps as a plus sign: a space goes as "%20" (a "+" itself is "%2B").
    CString encoded = OrbCommon::UrlEncode(CString(proxy.password));
    encoded.Replace(u"+", u"%20");
    const CStringA password(encoded);
    url += proxy.userName + ":" + password + "@" + proxy.host + ":" + proxy.port;
  } else {
    url += proxy.host + ":" + proxy.port;
  }
  return url;
}
