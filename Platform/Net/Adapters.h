// The machine's network adapters, as the system's adapter table reports
// them (GetAdaptersAddresses), read from getifaddrs and /sys/class/net; and
// the resolver's DNS servers (GetNetworkParams), read from resolv.conf.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

namespace Platform {

struct AdapterAddress {
  enum Family { kOther, kIPv4, kIPv6 };
  Family family = kOther;
  // Network byte order: 4 bytes for IPv4, 16 for IPv6.
  std::array<BYTE, 16> bytes{};
};

// Interface types, numbered as the adapter table numbers them.
constexpr DWORD kIfTypeOther = 1;
constexpr DWORD kIfTypeEthernet = 6;
constexpr DWORD kIfTypePpp = 23;
constexpr DWORD kIfTypeLoopback = 24;
constexpr DWORD kIfTypeVirtual = 53;
constexpr DWORD kIfTypeIeee80211 = 71;
constexpr DWORD kIfTypeTunnel = 131;
constexpr DWORD kIfTypeWwanPp = 243;

struct NetworkAdapter {
  std::string name;
  bool operationalUp = false;  // administratively up and running
  DWORD ifType = kIfTypeOther;
  std::vector<BYTE> physicalAddress;
  std::vector<AdapterAddress> unicastAddresses;
  // The adapter's own DNS servers. Linux keeps none per interface: always
  // empty here, so the resolver's list applies.
  std::vector<AdapterAddress> dnsServers;
};

// The adapters in interface-index order. FALSE with the last error set when
// the system cannot be asked.
BOOL GetNetworkAdapters(std::vector<NetworkAdapter>& adapters);

// The resolver's name servers as texts ("192.0.2.1", "fe80::1%eth0"), in the
// file's order. FALSE with the last error when the file cannot be read.
BOOL GetSystemDnsServers(std::vector<std::string>& servers, const char* resolvConf = "/etc/resolv.conf");

// The interface type for a link-layer type (ARPHRD_*) and what sysfs tells
// about the device (wireless, DEVTYPE of its uevent).
DWORD InterfaceTypeFor(unsigned short linkType, bool wireless, const std::string& devType);

}  // namespace Platform
