// The process-wide proxy record and the system proxy setting.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {

struct PROXY_INFO {
  CStringA type;  // "HTTP" or "SOCKS5"
  CStringA host;
  CStringA port;
  CStringA user;  // empty for no credentials
  CStringA password;
  DWORD lastErrorFlags = 0;  // set by the tunnel code when a connection fails

  // A socket to the proxy with a tunnel to host:port (decimal text), or
  // INVALID_SOCKET with lastErrorFlags set (ProxyTunnel.cpp).
  SOCKET Connect(const CStringA& targetHost, const CStringA& targetPort);
  SOCKET ConnectHTTPProxy(const CStringA& targetHost, const CStringA& targetPort);
  SOCKET ConnectSOCKS5Proxy(const CStringA& targetHost, const CStringA& targetPort);
};

// Installs the record once; a second call is logged and ignored.
void SetProxy(CStringA type, CStringA host, CStringA port, CStringA user, CStringA password);
// The installed record, or null.
PROXY_INFO* GetProxyInfo();
// Destroys the record at application exit.
void DeleteProxy();

// The current user's system proxy: the desktop's proxy setting when it names
// a proxy (Platform/Net/DesktopProxy.h), else from "https_proxy", then "http_proxy"
// (either case), as "[scheme://][user:password@]host[:port][/]". TRUE when
// the setting could be read, also when none is configured (host and port are
// then untouched, as they are when "no_proxy" is "*"); a port that is not
// given leaves `port` as it was.
BOOL GetSystemProxy(CStringA& host, CStringA& port);

}  // namespace OrbNetwork
