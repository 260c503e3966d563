// A fixture tree for the IP helper tables: interfaces under sys/class/net and
// a route file under proc/net, below a temporary folder that the tables read
// while the fixture lives.
#pragma once

#include <net/if_arp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Net/IpHelper.h"
#include "testsupport/TempDir.h"

class IpHelperFixture {
 public:
  IpHelperFixture() { Platform::Details::SetIpHelperRoot(m_dir.Path()); }
  ~IpHelperFixture() { Platform::Details::SetIpHelperRoot(""); }

  // addresses: "a.b.c.d/prefix" each.
  void AddInterface(const std::string& name, int index, const std::string& mac,
                    const std::vector<std::string>& addresses, bool wireless = false,
                    unsigned short linkType = ARPHRD_ETHER) {
    const std::string dir = m_dir.Path() + "/sys/class/net/" + name;
    std::filesystem::create_directories(dir);
    Write(dir + "/ifindex", std::to_string(index) + "\n");
    Write(dir + "/type", std::to_string(linkType) + "\n");
    Write(dir + "/address", mac + "\n");
    if (wireless) std::filesystem::create_directories(dir + "/wireless");
    std::string lines;
    for (const auto& a : addresses) lines += a + "\n";
    Write(dir + "/ipv4", lines);
  }

  // A row of the route file; addresses as the file writes them (hexadecimal
  // words in network byte order, "0100A8C0" is 192.168.0.1).
  void AddRoute(const std::string& iface, const std::string& dest, const std::string& gateway,
                const std::string& mask, int metric) {
    m_routes += iface + "\t" + dest + "\t" + gateway + "\t0003\t0\t0\t" + std::to_string(metric) + "\t" + mask +
                "\t0\t0\t0\n";
    std::filesystem::create_directories(m_dir.Path() + "/proc/net");
    Write(m_dir.Path() + "/proc/net/route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + m_routes);
  }

 private:
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  testsupport::TempDir m_dir{"kd-iphelper"};
  std::string m_routes;
};
