// The resolver's parameters (GetNetworkParams): the host and domain names
// and the DNS servers of resolv.conf.
#pragma once

#include <string>

#include "Platform/Net/IpHelper.h"

constexpr UINT MAX_HOSTNAME_LEN = 128;
constexpr UINT MAX_DOMAIN_NAME_LEN = 128;
constexpr UINT MAX_SCOPE_ID_LEN = 256;

struct FIXED_INFO {
  char HostName[MAX_HOSTNAME_LEN + 4];
  char DomainName[MAX_DOMAIN_NAME_LEN + 4];
  IP_ADDR_STRING* CurrentDnsServer;
  IP_ADDR_STRING DnsServerList;  // the first server ("" without one), then Next
  UINT NodeType;
  char ScopeId[MAX_SCOPE_ID_LEN + 4];
  UINT EnableRouting;
  UINT EnableProxy;
  UINT EnableDns;
};
using PFIXED_INFO = FIXED_INFO*;

// Fills the caller's buffer of *size bytes: further servers follow the
// record inside the same buffer. ERROR_BUFFER_OVERFLOW with the size needed
// in *size when it is too small or null; ERROR_INVALID_PARAMETER for a null
// size; ERROR_FILE_NOT_FOUND when resolv.conf cannot be read.
DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size);

namespace Platform::Details {
// Reads this file in place of /etc/resolv.conf ("" restores it).
void SetResolvConfPath(std::string path);
}  // namespace Platform::Details
