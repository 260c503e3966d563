// The proxy address the update-notice kit is given: "<scheme>://host:port"
// from the effective proxy's kind, host and port.
#pragma once

#include <string>

// kind 0 HTTP/HTTPS, 1 SOCKS. Empty for another kind or while the host or
// the port is empty. A scheme the host already carries is kept, never doubled.
std::string NoticeKitProxyText(int kind, const std::string& host, const std::string& port);
