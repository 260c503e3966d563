/*
 * Answers the Windows IP helper tables from Linux sources: sysfs for interfaces, /proc/net/route
 * for routes and getifaddrs for addresses. Each call reads everything anew, builds its rows in
 * memory and copies them into the caller's buffer only if they fit, else it reports the size
 * needed. A fixture root, shared under a mutex, redirects the file reads and replaces getifaddrs
 * with an "ipv4" file per interface. Addresses and masks stay in network byte order throughout and
 * are swapped only for sorting.
 */
#include "Platform/Net/IpHelper.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "Platform/Net/Adapters.h"
#include "Platform/Win32/Error.h"

namespace {

std::mutex rootMutex;
std::string fixtureRoot;  // empty: the live system

// Returns a copy, so a table call that passes it on works on one root even if SetIpHelperRoot runs
// meanwhile.
std::string Root() {
  std::lock_guard<std::mutex> lock(rootMutex);
  return fixtureRoot;
}

struct Address {
  DWORD addr = 0;  // network byte order
  DWORD mask = 0;
};

struct Interface {
  std::string name;
  DWORD index = 0;
  DWORD type = Platform::kIfTypeOther;
  std::vector<BYTE> mac;
  std::vector<Address> addresses;
};

struct Route {
  std::string iface;
  MIB_IPFORWARDROW row{};
};

std::string ReadLine(const std::string& path) {
  // A file that cannot be opened gives an empty line, which the numeric callers turn into 0.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<BYTE> ParseMac(const std::string& text) {
  std::vector<BYTE> bytes;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ':')) {
    char* end = nullptr;
    unsigned long v = std::strtoul(part.c_str(), &end, 16);
    // One bad part voids the whole address rather than leaving a shortened one: 00:1a:2b gives
    // three bytes, 00:xyz:2b none.
    if (part.empty() || *end != '\0' || v > 0xFF) return {};
    bytes.push_back(static_cast<BYTE>(v));
  }
  return bytes;
}

DWORD PrefixMask(int prefix) {
  if (prefix <= 0) return 0;
  if (prefix >= 32) return 0xFFFFFFFFu;
  return htonl(~((1u << (32 - prefix)) - 1));
}

std::vector<Address> FixtureAddresses(const std::string& dir) {
  std::vector<Address> out;
  std::ifstream in(dir + "/ipv4");
  std::string line;
  while (std::getline(in, line)) {
    auto slash = line.find('/');
    std::string host = line.substr(0, slash);
    // A line without a slash is taken whole as a host address with prefix 32. Lines that inet_pton
    // refuses are dropped below.
    int prefix = slash == std::string::npos ? 32 : std::atoi(line.c_str() + slash + 1);
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) out.push_back({a.s_addr, PrefixMask(prefix)});
  }
  return out;
}

// getifaddrs lists an interface once per address, so each IPv4 entry is appended to the interface
// of the same name. If the call fails, the interfaces simply keep no addresses.
void LiveAddresses(std::vector<Interface>& interfaces) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    for (Interface& itf : interfaces) {
      if (itf.name != i->ifa_name) continue;
      Address a;
      a.addr = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
      // The netmask pointer may be null; the mask then stays 0.
      if (i->ifa_netmask) a.mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
      itf.addresses.push_back(a);
    }
  }
  freeifaddrs(list);
}

std::vector<Interface> ReadInterfaces(const std::string& root) {
  std::vector<Interface> out;
  const std::string base = root + "/sys/class/net";
  std::vector<std::string> names;
  if (DIR* d = ::opendir(base.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  for (const std::string& name : names) {
    const std::string dir = base + "/" + name;
    Interface itf;
    itf.name = name;
    itf.index = static_cast<DWORD>(std::strtoul(ReadLine(dir + "/ifindex").c_str(), nullptr, 10));
    // An entry without a readable index is not usable as an interface, as routes and table rows
    // refer to interfaces by that number.
    if (itf.index == 0) continue;
    std::string devType;
    {
      std::ifstream in(dir + "/uevent");
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("DEVTYPE=", 0) == 0) devType = line.substr(8);
    }
    bool wireless = Exists(dir + "/wireless") || Exists(dir + "/phy80211");
    auto linkType = static_cast<unsigned short>(std::strtoul(ReadLine(dir + "/type").c_str(), nullptr, 10));
    itf.type = Platform::InterfaceTypeFor(linkType, wireless, devType);
    itf.mac = ParseMac(ReadLine(dir + "/address"));
    // These sysfs directories hold no IPv4 addresses, so a fixture brings its own file, while the
    // live system is asked once for all interfaces after the loop.
    if (!root.empty()) itf.addresses = FixtureAddresses(dir);
    out.push_back(std::move(itf));
  }
  if (root.empty()) LiveAddresses(out);
  // readdir promises no order; sorting by index gives callers a repeatable one.
  std::sort(out.begin(), out.end(), [](const Interface& a, const Interface& b) { return a.index < b.index; });
  return out;
}

// /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU
// Window IRTT, the addresses as hexadecimal words in network byte order.
std::vector<Route> ReadRoutes(const std::string& root, const std::vector<Interface>& interfaces) {
  std::vector<Route> out;
  std::ifstream in(root + "/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gateway, flags, refCnt, use, metric, mask;
    // Lines with fewer than eight fields are skipped; the columns after the mask are not needed.
    if (!(fields >> iface >> dest >> gateway >> flags >> refCnt >> use >> metric >> mask)) continue;
    Route r;
    r.iface = iface;
    // The kernel prints the address word as it lies in memory, so parsing restores network order
    // without a swap. On a little-endian machine 0101A8C0 is 192.168.1.1.
    r.row.dwForwardDest = static_cast<DWORD>(std::strtoul(dest.c_str(), nullptr, 16));
    r.row.dwForwardNextHop = static_cast<DWORD>(std::strtoul(gateway.c_str(), nullptr, 16));
    r.row.dwForwardMask = static_cast<DWORD>(std::strtoul(mask.c_str(), nullptr, 16));
    r.row.dwForwardMetric1 = static_cast<DWORD>(std::strtoul(metric.c_str(), nullptr, 10));
    r.row.dwForwardType = r.row.dwForwardNextHop ? 4 : 3;  // indirect : direct
    r.row.dwForwardProto = 3;                              // network management
    bool known = false;
    for (const Interface& itf : interfaces)
      if (itf.name == iface) {
        r.row.dwForwardIfIndex = itf.index;
        known = true;
      }
    // A route is kept only if its interface is in the given list. GetAdaptersInfo removes loopback
    // from that list first and so loses its routes too.
    if (known) out.push_back(r);
  }
  return out;
}

// Cuts text that is too long to room - 1 characters and always terminates it.
void CopyText(char* dest, std::size_t room, const std::string& text) {
  std::snprintf(dest, room, "%s", text.c_str());
}

std::string Dotted(DWORD addr) {
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  in_addr a{};
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Implements the two-call size protocol: a null or short table gets the needed size and
// ERROR_INSUFFICIENT_BUFFER, and a second call with that much room gets the rows. On success size
// is left unchanged.
template <typename Table, typename Row>
DWORD FillTable(Table* table, ULONG* size, const std::vector<Row>& rows) {
  if (!size) return ERROR_INVALID_PARAMETER;
  // An empty result still asks for the room of one row, so the buffer covers the table's header
  // and first array element.
  const std::size_t needed = offsetof(Table, table) + std::max<std::size_t>(rows.size(), 1) * sizeof(Row);
  if (!table || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  std::copy(rows.begin(), rows.end(), table->table);
  return NO_ERROR;
}

}  // namespace

DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL order) {
  const std::string root = Root();
  std::vector<MIB_IPFORWARDROW> rows;
  for (const Route& r : ReadRoutes(root, ReadInterfaces(root))) rows.push_back(r.row);
  if (order)
    std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b) {
      if (a.dwForwardDest != b.dwForwardDest) return ntohl(a.dwForwardDest) < ntohl(b.dwForwardDest);
      if (a.dwForwardMask != b.dwForwardMask) return ntohl(a.dwForwardMask) < ntohl(b.dwForwardMask);
      return a.dwForwardMetric1 < b.dwForwardMetric1;
    });
  return FillTable(table, size, rows);
}

DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) {
  std::vector<MIB_IPADDRROW> rows;
  for (const Interface& itf : ReadInterfaces(Root()))
    for (const Address& a : itf.addresses) {
      MIB_IPADDRROW row{};
      row.dwAddr = a.addr;
      row.dwIndex = itf.index;
      row.dwMask = a.mask;
      row.dwBCastAddr = 1;
      row.dwReasmSize = 65535;
      rows.push_back(row);
    }
  if (order)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) { return ntohl(a.dwAddr) < ntohl(b.dwAddr); });
  return FillTable(table, size, rows);
}

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  const std::string root = Root();
  std::vector<Interface> interfaces = ReadInterfaces(root);
  // Loopback is not an adapter of this table.
  std::erase_if(interfaces, [](const Interface& i) { return i.type == Platform::kIfTypeLoopback; });
  // Checked after loopback is removed, so a machine with nothing else gets ERROR_NO_DATA and not
  // an empty list.
  if (interfaces.empty()) return ERROR_NO_DATA;
  const std::vector<Route> routes = ReadRoutes(root, interfaces);

  // Each record is followed by the chained address strings beyond its first.
  std::size_t needed = 0;
  for (const Interface& itf : interfaces)
    needed += sizeof(IP_ADAPTER_INFO) + (itf.addresses.size() > 1 ? itf.addresses.size() - 1 : 0) * sizeof(IP_ADDR_STRING);
  // The interfaces are read anew on every call, so the size can grow between asking and filling;
  // callers must be ready for a second ERROR_BUFFER_OVERFLOW.
  if (!info || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // The zeros end both chains: Next is written only when a further record or address follows.
  std::memset(info, 0, needed);
  // The cursor hands out the buffer piece by piece and must advance exactly as needed was summed.
  // The Next pointers point into this buffer, so a copy of it elsewhere would still refer to the
  // original.
  auto* cursor = reinterpret_cast<BYTE*>(info);
  IP_ADAPTER_INFO* previous = nullptr;
  for (const Interface& itf : interfaces) {
    auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(cursor);
    cursor += sizeof(IP_ADAPTER_INFO);
    if (previous) previous->Next = a;
    previous = a;
    a->ComboIndex = itf.index;
    a->Index = itf.index;
    a->Type = itf.type;
    CopyText(a->AdapterName, sizeof a->AdapterName, itf.name);
    CopyText(a->Description, sizeof a->Description, itf.name);
    // A hardware address longer than the field is cut, and the copy below uses the same clamped
    // length.
    a->AddressLength = static_cast<UINT>(std::min<std::size_t>(itf.mac.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    std::copy_n(itf.mac.begin(), a->AddressLength, a->Address);
    // These zeros remain for an adapter without an address; otherwise the first address overwrites
    // them.
    CopyText(a->IpAddressList.IpAddress, 16, "0.0.0.0");
    CopyText(a->IpAddressList.IpMask, 16, "0.0.0.0");
    IP_ADDR_STRING* last = nullptr;
    for (const Address& address : itf.addresses) {
      IP_ADDR_STRING* s = &a->IpAddressList;
      if (last) {
        s = reinterpret_cast<IP_ADDR_STRING*>(cursor);
        cursor += sizeof(IP_ADDR_STRING);
        last->Next = s;
      }
      CopyText(s->IpAddress, 16, Dotted(address.addr));
      CopyText(s->IpMask, 16, Dotted(address.mask));
      last = s;
    }
    // The gateway of the adapter's default route, else of any route through it.
    DWORD gateway = 0;
    for (const Route& r : routes)
      if (r.iface == itf.name && r.row.dwForwardNextHop) {
        gateway = r.row.dwForwardNextHop;
        if (r.row.dwForwardDest == 0) break;
      }
    CopyText(a->GatewayList.IpAddress, 16, Dotted(gateway));
    CopyText(a->GatewayList.IpMask, 16, gateway ? "255.255.255.255" : "0.0.0.0");
  }
  return NO_ERROR;
}

namespace Platform::Details {

// Takes effect with the next table call, and an empty root returns to the live system.
void SetIpHelperRoot(std::string root) {
  std::lock_guard<std::mutex> lock(rootMutex);
  fixtureRoot = std::move(root);
}

}  // namespace Platform::Details
