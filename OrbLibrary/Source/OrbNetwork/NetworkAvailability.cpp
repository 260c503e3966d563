/*
 * Decides whether the machine has a usable network by running each adapter through a chain of
 * tests and stopping at the first one that passes them all. Link state and type come first, then
 * DNS, then the unicast addresses, with the hardware address looked at only once a usable unicast
 * address is found. The DNS test may fall back to the resolver's list, whose verdict is shared by
 * all adapters of one call.
 */
#include "OrbNetwork/NetworkAvailability.h"

#include <algorithm>
#include <optional>

namespace NetworkLibrary {
namespace Details {

namespace {

using Platform::AdapterAddress;

bool IsQualifyingType(DWORD type) {
  switch (type) {
    case 6:    // Ethernet
    case 23:   // PPP
    case 53:   // proprietary virtual
    case 71:   // IEEE 802.11
    case 160:  // USB
    case 237:  // IEEE 802.16
    case 243:  // mobile broadband
    case 244:
      return true;
    default:
      return false;
  }
}

bool AllZero(const AdapterAddress& a, std::size_t count) {
  return std::all_of(a.bytes.begin(), a.bytes.begin() + count, [](BYTE b) { return b == 0; });
}

bool IsUsableDnsAddress(const AdapterAddress& a) {
  if (a.family == AdapterAddress::kIPv4) return !AllZero(a, 4);
  if (a.family != AdapterAddress::kIPv6) return false;
  if (AllZero(a, 16)) return false;
  // fec0:0:0:ffff::1, ::2 and ::3, the site-local defaults of old stacks.
  static const BYTE kSiteLocalPrefix[14] = {0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0};
  if (std::equal(kSiteLocalPrefix, kSiteLocalPrefix + 14, a.bytes.begin()) && a.bytes[14] == 0 &&
      a.bytes[15] >= 1 && a.bytes[15] <= 3)
    return false;
  return true;
}

bool IsUsableUnicast(const AdapterAddress& a) {
  if (a.family == AdapterAddress::kIPv4) return !AllZero(a, 4) && a.bytes[0] != 127;
  if (a.family == AdapterAddress::kIPv6) {
    if (AllZero(a, 16)) return false;
    bool loopback = AllZero(a, 15) && a.bytes[15] == 1;
    return !loopback;
  }
  return false;
}

// Compares whole addresses, not vendor prefixes: 00:50:56:C0:00:08 is excluded, 00:50:56:C0:00:02
// is not. The caller must pass at most six bytes, since the comparison runs for the length of mac
// over a six-byte row.
bool IsExcludedHardware(const std::vector<BYTE>& mac) {
  static const BYTE kExcluded[][6] = {{0x00, 0x05, 0x9A, 0x3C, 0x78, 0x00},
                                      {0x00, 0x05, 0x9A, 0x3C, 0x7A, 0x00},
                                      {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01},
                                      {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
  for (const auto& excluded : kExcluded)
    if (std::equal(mac.begin(), mac.end(), excluded)) return true;
  return false;
}

bool SystemDnsUsable(const std::vector<std::string>& servers) {
  // An empty first entry rejects the whole list, even if later entries hold addresses.
  if (servers.empty() || servers.front().empty()) return false;
  return std::any_of(servers.begin(), servers.end(), [](const std::string& s) { return s != "0.0.0.0"; });
}

}  // namespace

int AnyAdapterQualifies(const std::vector<Platform::NetworkAdapter>& adapters, const SystemDnsReader& readSystemDns) {
  std::optional<bool> systemDns;  // read on first need
  for (const Platform::NetworkAdapter& adapter : adapters) {
    if (!adapter.operationalUp) continue;
    if (!IsQualifyingType(adapter.ifType)) continue;
    if (!adapter.dnsServers.empty()) {
      // An adapter that lists only unusable servers is dropped here; the resolver's list stands in
      // only for an empty one.
      if (std::none_of(adapter.dnsServers.begin(), adapter.dnsServers.end(), IsUsableDnsAddress)) continue;
    } else {
      if (!systemDns) {
        std::vector<std::string> servers;
        // A missing reader, a failed read and an unusable list all store false, so later adapters
        // reuse that verdict instead of reading again.
        systemDns = readSystemDns && readSystemDns(servers) && SystemDnsUsable(servers);
      }
      if (!*systemDns) continue;
    }
    for (const AdapterAddress& address : adapter.unicastAddresses) {
      if (!IsUsableUnicast(address)) continue;
      const std::vector<BYTE>& mac = adapter.physicalAddress;
      // Each excluded address has six bytes and starts with 0, so anything else qualifies without
      // the table.
      if (mac.size() != 6 || mac[0] != 0) return 1;
      if (IsExcludedHardware(mac)) break;
      return 1;
    }
  }
  return 0;
}

int CheckNetworkAdapters() {
  std::vector<Platform::NetworkAdapter> adapters;
  if (!Platform::GetNetworkAdapters(adapters)) return 0;
  return AnyAdapterQualifies(adapters, [](std::vector<std::string>& servers) {
    return Platform::GetSystemDnsServers(servers) != FALSE;
  });
}

}  // namespace Details
}  // namespace NetworkLibrary
