// The proxy as the settings hold it and as the network library takes it.
#pragma once

#include "Platform/MFC/CString.h"

// Texts in the thread's ANSI code page.
struct NetworkProxy {
  int kind = 0;  // 0 HTTP/HTTPS, 1 SOCKS
  CStringA host;
  CStringA port;
  CStringA userName;
  CStringA password;

  // A host and a port to connect to.
  bool IsValid() const { return !host.IsEmpty() && !port.IsEmpty(); }
  // No host, port, user name or password.
  bool IsBlank() const { return host.IsEmpty() && port.IsEmpty() && userName.IsEmpty() && password.IsEmpty(); }
};

struct ProxyInfo {
  CStringA type;  // "HTTP/HTTPS", "SOCKS" or empty
  CStringA server;
  CStringA port;
  CStringA userName;
  CStringA password;

  // Kind 1 for exactly "SOCKS", else 0.
  NetworkProxy ToNetworkProxy() const;
};
