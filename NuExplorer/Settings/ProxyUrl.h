// The proxy as a URL, for clients that take their proxy in that form.
#pragma once

#include "NuExplorer/Settings/ProxyInfo.h"
#include "Platform/MFC/CString.h"

// "https://" for kind 0, "socks5://" for kind 1, no scheme for any other;
// then "user:password@host:port" with the password percent-encoded (UTF-8)
// when both user name and password are set, else "host:port". The user
// name is written as it stands.
CStringA BuildProxyUrl(const NetworkProxy& proxy);
