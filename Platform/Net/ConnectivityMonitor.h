// Connectivity change events from the kernel's routing netlink: the
// stand-in for the Network List Manager's ConnectivityChanged.
//
// The connectivity is the NLM_CONNECTIVITY bit set: a default route of a
// family counts as internet, other routes of the family as local network.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Platform/Win32/Types.h"

#define NLM_CONNECTIVITY_DISCONNECTED 0x0000u
#define NLM_CONNECTIVITY_IPV4_NOTRAFFIC 0x0001u
#define NLM_CONNECTIVITY_IPV6_NOTRAFFIC 0x0002u
#define NLM_CONNECTIVITY_IPV4_SUBNET 0x0010u
#define NLM_CONNECTIVITY_IPV4_LOCALNETWORK 0x0020u
#define NLM_CONNECTIVITY_IPV4_INTERNET 0x0040u
#define NLM_CONNECTIVITY_IPV6_SUBNET 0x0100u
#define NLM_CONNECTIVITY_IPV6_LOCALNETWORK 0x0200u
#define NLM_CONNECTIVITY_IPV6_INTERNET 0x0400u

namespace Platform {

class ConnectivityMonitor {
 public:
  using Callback = std::function<void(DWORD connectivity)>;

  // Listens for link, address and route changes on a thread of its own and
  // calls back with the new bit set whenever it differs from the last one
  // (the state at start is not reported). Null with the last error when
  // the routing netlink cannot be opened, or while monitors are disabled.
  static std::unique_ptr<ConnectivityMonitor> Start(Callback callback);
  // Stops and joins the listening thread; no callback runs afterwards.
  ~ConnectivityMonitor();
  ConnectivityMonitor(const ConnectivityMonitor&) = delete;
  ConnectivityMonitor& operator=(const ConnectivityMonitor&) = delete;

  // The bit set now, from a route dump; DISCONNECTED when it fails.
  static DWORD CurrentConnectivity();

  // Tests that drive connectivity themselves turn the system's events off.
  static void SetEnabled(bool enabled);

  struct State;

 private:
  explicit ConnectivityMonitor(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

namespace Details {
struct RouteEntry {
  int family;  // AF_INET or AF_INET6
  unsigned table;
  unsigned char type;  // RTN_*
  unsigned char dstLength;
  unsigned char scope;  // RT_SCOPE_*
  bool linkLocal;       // an IPv6 destination within fe80::/10
};
// The bit set that a routing table gives.
DWORD ConnectivityFromRoutes(const std::vector<RouteEntry>& routes);
}  // namespace Details

}  // namespace Platform
