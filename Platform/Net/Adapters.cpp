/*
 * Builds the adapter list from getifaddrs, with sysfs supplying what the link type alone cannot
 * tell, and reads name servers from a resolv.conf file. GetNetworkAdapters merges the entries of
 * one interface by name, then gives adapters still without a known type a second try through
 * sysfs. Both routes end in InterfaceTypeFor, so they classify alike. Both public readers clear
 * their output first and return FALSE with the last error set on failure.
 */
#include "Platform/Net/Adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Win32/Error.h"

namespace Platform {

namespace {

// Gives an empty string when the file is absent or unreadable, which callers take as "not known".
std::string ReadSysfsLine(const std::string& name, const char* file) {
  std::ifstream in("/sys/class/net/" + name + "/" + file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string DevTypeOf(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/uevent");
  std::string line;
  // The prefix is 8 characters long: "DEVTYPE=wlan" gives "wlan".
  while (std::getline(in, line))
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  return {};
}

bool IsWireless(const std::string& name) {
  struct stat st;
  return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0 ||
         ::stat(("/sys/class/net/" + name + "/phy80211").c_str(), &st) == 0;
}

// getifaddrs gives one entry per address, so a name can come up repeatedly; the first adds the
// adapter, later ones find it. The reference holds only until the next call, which may grow the
// vector.
NetworkAdapter& AdapterNamed(std::vector<NetworkAdapter>& adapters, const char* name) {
  for (NetworkAdapter& a : adapters)
    if (a.name == name) return a;
  adapters.emplace_back();
  adapters.back().name = name;
  return adapters.back();
}

}  // namespace

DWORD InterfaceTypeFor(unsigned short linkType, bool wireless, const std::string& devType) {
  switch (linkType) {
    case ARPHRD_ETHER:
      // Wi-Fi links commonly report the Ethernet link type, so the sysfs hints are asked before
      // settling on Ethernet.
      if (wireless || devType == "wlan") return kIfTypeIeee80211;
      if (devType == "wwan") return kIfTypeWwanPp;
      return kIfTypeEthernet;
    case ARPHRD_LOOPBACK:
      return kIfTypeLoopback;
    case ARPHRD_PPP:
      return kIfTypePpp;
    case ARPHRD_NONE:  // tun and other point-to-point virtual links
      return devType == "wwan" ? kIfTypeWwanPp : kIfTypeVirtual;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
      return kIfTypeIeee80211;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
      return kIfTypeTunnel;
    default:
      return kIfTypeOther;
  }
}

BOOL GetNetworkAdapters(std::vector<NetworkAdapter>& adapters) {
  adapters.clear();
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_name) continue;
    NetworkAdapter& adapter = AdapterNamed(adapters, it->ifa_name);
    adapter.operationalUp = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
    // An entry may have no address; the adapter stays listed with its name and state.
    if (!it->ifa_addr) continue;
    switch (it->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
        // sll_addr holds 8 bytes, so a reported length of 20 copies 8.
        std::size_t length = ll->sll_halen <= sizeof(ll->sll_addr) ? ll->sll_halen : sizeof(ll->sll_addr);
        adapter.physicalAddress.assign(ll->sll_addr, ll->sll_addr + length);
        adapter.ifType = InterfaceTypeFor(ll->sll_hatype, IsWireless(adapter.name), DevTypeOf(adapter.name));
        break;
      }
      case AF_INET: {
        AdapterAddress address;
        address.family = AdapterAddress::kIPv4;
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
        // Already in network byte order, so copied as is; the other 12 bytes stay zero.
        std::memcpy(address.bytes.data(), &in->sin_addr, 4);
        adapter.unicastAddresses.push_back(address);
        break;
      }
      case AF_INET6: {
        AdapterAddress address;
        address.family = AdapterAddress::kIPv6;
        const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(it->ifa_addr);
        std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        adapter.unicastAddresses.push_back(address);
        break;
      }
      default:
        break;
    }
  }
  ::freeifaddrs(list);
  // Links that getifaddrs listed without a link-layer entry.
  for (NetworkAdapter& adapter : adapters) {
    // kIfTypeOther is both the initial value and the answer for an unknown link type, so either
    // kind is looked up here.
    if (adapter.ifType != kIfTypeOther) continue;
    std::string type = ReadSysfsLine(adapter.name, "type");
    if (type.empty()) continue;
    // The sysfs file holds the ARPHRD number in decimal: "772" is the loopback type.
    adapter.ifType =
        InterfaceTypeFor(static_cast<unsigned short>(std::strtoul(type.c_str(), nullptr, 10)), IsWireless(adapter.name), DevTypeOf(adapter.name));
  }
  return TRUE;
}

BOOL GetSystemDnsServers(std::vector<std::string>& servers, const char* resolvConf) {
  servers.clear();
  std::ifstream in(resolvConf);
  if (!in) {
    // A failed stream need not set errno; ENOENT stands in when it is 0.
    SetLastErrorFromErrno(errno ? errno : ENOENT);
    return FALSE;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, server;
    if (!(words >> keyword) || keyword != "nameserver") continue;
    if (words >> server && server[0] != '#' && server[0] != ';') servers.push_back(server);
  }
  return TRUE;
}

}  // namespace Platform
