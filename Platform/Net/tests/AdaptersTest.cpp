/*
 * Checks the adapter list against the running machine's loopback interface, the interface type
 * mapping against a fixed table, and the name server parser against a resolver file written to a
 * temporary folder. The first test therefore needs a system with an interface called lo that is
 * up, while the other two bring their own input.
 */
#include <gtest/gtest.h>
#include <net/if_arp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "Platform/Net/Adapters.h"
#include "Platform/Win32/Error.h"
#include "testsupport/TempDir.h"

namespace {

TEST(AdaptersTest, LoopbackIsListedWithItsAddress) {
  std::vector<Platform::NetworkAdapter> adapters;
  ASSERT_TRUE(Platform::GetNetworkAdapters(adapters));
  const Platform::NetworkAdapter* lo = nullptr;
  for (const auto& a : adapters)
    if (a.name == "lo") lo = &a;
  // Stops the test here if lo is missing, since the checks below dereference the pointer.
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->ifType, Platform::kIfTypeLoopback);
  EXPECT_TRUE(lo->operationalUp);
  bool has127 = false;
  for (const auto& address : lo->unicastAddresses)
    if (address.family == Platform::AdapterAddress::kIPv4 && address.bytes[0] == 127 && address.bytes[3] == 1)
      has127 = true;
  EXPECT_TRUE(has127);
  for (const auto& a : adapters) EXPECT_TRUE(a.dnsServers.empty()) << a.name;
}

// The rows pin down which input wins: an Ethernet link gives 6, but the wireless flag or the
// device type wlan turns it into 71. The type wwan gives 243 on both Ethernet and ARPHRD_NONE
// links, and bridge changes nothing.
TEST(AdaptersTest, InterfaceTypes) {
  struct Case {
    unsigned short link;
    bool wireless;
    const char* devType;
    DWORD expected;
  } cases[] = {
      {ARPHRD_ETHER, false, "", 6},       {ARPHRD_ETHER, true, "", 71},     {ARPHRD_ETHER, false, "wlan", 71},
      {ARPHRD_ETHER, false, "wwan", 243}, {ARPHRD_ETHER, false, "bridge", 6}, {ARPHRD_LOOPBACK, false, "", 24},
      {ARPHRD_PPP, false, "", 23},        {ARPHRD_NONE, false, "", 53},     {ARPHRD_NONE, false, "wwan", 243},
      {ARPHRD_SIT, false, "", 131},       {ARPHRD_INFINIBAND, false, "", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Platform::InterfaceTypeFor(c.link, c.wireless, c.devType), c.expected) << c.link << " " << c.devType;
}

TEST(AdaptersTest, ResolverServersInFileOrder) {
  const testsupport::TempDir folder("kd-resolv");
  ASSERT_FALSE(folder.Path().empty());
  std::string path = folder.File("resolv.conf");
  {
    std::ofstream out(path);
    // Covers leading blanks, a tab as separator, a trailing comment, both comment signs, a scope
    // suffix that must survive, and a nameserver line without an address, which must add no entry.
    out << "# generated\nsearch example.test\nnameserver 192.0.2.53\n  nameserver\t2001:db8::1 # second\n"
           "; nameserver 10.9.9.9\nnameserver fe80::1%eth0\nnameserver\noptions edns0\n";
  }
  std::vector<std::string> servers;
  ASSERT_TRUE(Platform::GetSystemDnsServers(servers, path.c_str()));
  EXPECT_EQ(servers, (std::vector<std::string>{"192.0.2.53", "2001:db8::1", "fe80::1%eth0"}));
  std::filesystem::remove(path);

  // servers still holds the three entries from the first call, so finding it empty afterwards
  // proves that a failed read clears the list.
  EXPECT_FALSE(Platform::GetSystemDnsServers(servers, (path + "-missing").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(servers.empty());
}

}  // namespace
