// A text report of the machine's network adapters, for network diagnostics.
#pragma once

#include <string>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Net/Adapters.h"

namespace OrbNetwork {

// One block per adapter: a line of 60 "_", then "Title: ", "Description: ",
// "MAC: " (upper-case hex bytes joined by ":"), "DHCPv4Enabled: ",
// "OperStatus: ", "IfType : " and a line per DNS server and unicast address
// (" - Invalid IP" after an unusable one); CR LF ends every line. Empty when
// the adapters cannot be read.
CString GetAdapterReport();
// The report of the given adapters.
CString FormatAdapterReport(const std::vector<Platform::NetworkAdapter>& adapters);

}  // namespace OrbNetwork
