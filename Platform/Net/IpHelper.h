// The IP helper tables: the adapter list with addresses and gateways
// (GetAdaptersInfo), the IPv4 route table (GetIpForwardTable) and the IPv4
// address table (GetIpAddrTable). Read from /sys/class/net, /proc/net/route
// and getifaddrs, or from a fixture tree for tests.
#pragma once

#include <string>

#include "Platform/Win32/Types.h"

constexpr UINT MAX_ADAPTER_NAME_LENGTH = 256;
constexpr UINT MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr UINT MAX_ADAPTER_ADDRESS_LENGTH = 8;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr UINT IF_TYPE_IEEE80211 = 71;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  char IpAddress[16];
  char IpMask[16];
  DWORD Context;
};

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;  // "0.0.0.0" when the adapter has no IPv4 address
  IP_ADDR_STRING GatewayList;    // "0.0.0.0" when no route leaves through it
};

// Addresses and masks in network byte order, as the tables hold them.
struct MIB_IPFORWARDROW {
  DWORD dwForwardDest;
  DWORD dwForwardMask;
  DWORD dwForwardPolicy;
  DWORD dwForwardNextHop;
  DWORD dwForwardIfIndex;
  DWORD dwForwardType;
  DWORD dwForwardProto;
  DWORD dwForwardAge;
  DWORD dwForwardNextHopAS;
  DWORD dwForwardMetric1;
  DWORD dwForwardMetric2;
  DWORD dwForwardMetric3;
  DWORD dwForwardMetric4;
  DWORD dwForwardMetric5;
};

struct MIB_IPFORWARDTABLE {
  DWORD dwNumEntries;
  MIB_IPFORWARDROW table[1];
};

struct MIB_IPADDRROW {
  DWORD dwAddr;
  DWORD dwIndex;
  DWORD dwMask;
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  unsigned short unused1;
  unsigned short wType;
};

struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};

// Each fills the caller's buffer of *size bytes. ERROR_BUFFER_OVERFLOW
// (adapters) or ERROR_INSUFFICIENT_BUFFER (tables) with the size needed in
// *size when it is too small or null; ERROR_INVALID_PARAMETER for a null
// size; ERROR_NO_DATA when there are no adapters; NO_ERROR when filled.
// The tables are sorted (route: by destination, then mask and metric;
// addresses: by address) when order is TRUE.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size);
DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL order);
DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order);

namespace Platform::Details {

// Reads the tables below root instead of the live system ("" restores it):
// root/proc/net/route, root/sys/class/net/<name>/{ifindex,type,address} (and
// a "wireless" folder or uevent DEVTYPE), and in place of the addresses that
// getifaddrs gives, root/sys/class/net/<name>/ipv4 with one "a.b.c.d/prefix"
// per line.
void SetIpHelperRoot(std::string root);

}  // namespace Platform::Details
