/*
 * Turns a list of network adapters into a text report, one block for each. GetAdapterReport reads
 * the adapters and hands them to FormatAdapterReport, which gathers UTF-8 text and converts it to
 * UTF-16 once at the end. The formatting depends on nothing but its argument, so it also works on
 * a list built by hand.
 */
#include "OrbNetwork/AdapterReport.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include <algorithm>

#include "Platform/Text/CodePage.h"

namespace OrbNetwork {
namespace {

// Returns null for a type without a name here; the report then prints the number itself.
const char* TypeName(DWORD type) {
  switch (type) {
    case Platform::kIfTypeEthernet: return "IF_TYPE_ETHERNET_CSMACD";
    case Platform::kIfTypePpp: return "IF_TYPE_PPP";
    case Platform::kIfTypeLoopback: return "IF_TYPE_SOFTWARE_LOOPBACK";
    case Platform::kIfTypeVirtual: return "IF_TYPE_PROP_VIRTUAL";
    case Platform::kIfTypeIeee80211: return "IF_TYPE_IEEE80211";
    case Platform::kIfTypeTunnel: return "IF_TYPE_TUNNEL";
    case 160: return "IF_TYPE_USB";
    case 237: return "IF_TYPE_IEEE80216_WMAN";
    case Platform::kIfTypeWwanPp: return "IF_TYPE_WWANPP";
    case 244: return "IF_TYPE_WWANPP2";
    default: return nullptr;
  }
}

// The address as text, and whether it is usable (not unspecified).
std::string AddressLine(const char* label, const Platform::AdapterAddress& address) {
  // Large enough for the longest IPv6 text with its terminator. The zero fill leaves the text
  // empty for any other family, whose line is then the label and " - Invalid IP".
  char text[INET6_ADDRSTRLEN] = {};
  bool usable = false;
  if (address.family == Platform::AdapterAddress::kIPv4) {
    ::inet_ntop(AF_INET, address.bytes.data(), text, sizeof text);
    usable = std::any_of(address.bytes.begin(), address.bytes.begin() + 4, [](BYTE b) { return b != 0; });
  } else if (address.family == Platform::AdapterAddress::kIPv6) {
    ::inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
    usable = std::any_of(address.bytes.begin(), address.bytes.end(), [](BYTE b) { return b != 0; });
  }
  return fmt::format("{}{}{}\r\n", label, text, usable ? "" : " - Invalid IP");
}

}  // namespace

CString FormatAdapterReport(const std::vector<Platform::NetworkAdapter>& adapters) {
  std::string report;
  for (const auto& adapter : adapters) {
    report += std::string(60, '_') + "\r\n";
    report += "Title: " + adapter.name + "\r\n";
    report += "Description: " + adapter.name + "\r\n";
    std::string mac;
    // The separator is left out only while the text is empty: bytes 0A and 1B give "0A:1B".
    for (BYTE b : adapter.physicalAddress) mac += fmt::format("{}{:02X}", mac.empty() ? "" : ":", b);
    report += "MAC: " + mac + "\r\n";
    report += "DHCPv4Enabled: 0\r\n";
    report += std::string("OperStatus: ") + (adapter.operationalUp ? "IfOperStatusUp" : "IfOperStatusDown") + "\r\n";
    const char* type = TypeName(adapter.ifType);
    report += "IfType : " + (type ? std::string(type) : std::to_string(adapter.ifType)) + "\r\n";
    for (const auto& dns : adapter.dnsServers) report += AddressLine("DNS: ", dns);
    for (const auto& unicast : adapter.unicastAddresses) report += AddressLine("Unicast: ", unicast);
  }
  return CString(Platform::Utf8ToUtf16(report).c_str());
}

CString GetAdapterReport() {
  std::vector<Platform::NetworkAdapter> adapters;
  // A failed read and an empty adapter list both give an empty string.
  if (!Platform::GetNetworkAdapters(adapters)) return CString();
  return FormatAdapterReport(adapters);
}

}  // namespace OrbNetwork
