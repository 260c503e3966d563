// Whether the machine has a usable network: the rules over the adapter
// table, apart from where the table comes from.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Net/Adapters.h"

namespace NetworkLibrary {
namespace Details {

// Reads the resolver's DNS server list; false when it cannot be read.
using SystemDnsReader = std::function<bool(std::vector<std::string>& servers)>;

// 1 when an adapter qualifies: up; Ethernet, PPP, virtual, Wi-Fi, USB,
// WiMAX or mobile broadband; a usable DNS server (its own, or, when it lists
// none, the resolver's); a usable unicast address; and not one of the
// virtual adapters of VPN and virtual-machine software. The resolver's list
// is read at most once, and only when an adapter needs it.
int AnyAdapterQualifies(const std::vector<Platform::NetworkAdapter>& adapters, const SystemDnsReader& readSystemDns);

// The rules over this machine's adapters and resolver.
int CheckNetworkAdapters();

}  // namespace Details
}  // namespace NetworkLibrary
