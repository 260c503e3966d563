#include "Platform/Net/IpHelper.h"

#include <gtest/gtest.h>
#include <net/if_arp.h>

#include <string>
#include <vector>

#include "Platform/Net/tests/support/IpHelperFixture.h"
#include "Platform/Win32/Error.h"

namespace {

std::vector<BYTE> Buffer(ULONG size) { return std::vector<BYTE>(size + 16); }

TEST(IpHelperTest, TablesAskForTheirSizeFirst) {
  IpHelperFixture fx;
  fx.AddInterface("eth0", 2, "52:54:00:12:34:56", {"192.168.0.10/24"});
  fx.AddRoute("eth0", "00000000", "0100A8C0", "00000000", 100);

  ULONG size = 0;
  EXPECT_EQ(GetIpForwardTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, sizeof(DWORD) + sizeof(MIB_IPFORWARDROW));
  size = 0;
  EXPECT_EQ(GetIpAddrTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  size = 0;
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(size, sizeof(IP_ADAPTER_INFO));
  EXPECT_EQ(GetAdaptersInfo(nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(IpHelperTest, RouteTableIsSortedByDestination) {
  IpHelperFixture fx;
  fx.AddInterface("eth0", 2, "52:54:00:12:34:56", {"192.168.0.10/24"});
  fx.AddInterface("wlan0", 3, "52:54:00:ab:cd:ef", {"10.0.0.7/8"}, true);
  fx.AddRoute("eth0", "0000A8C0", "00000000", "00FFFFFF", 100);
  fx.AddRoute("eth0", "00000000", "0100A8C0", "00000000", 25);
  fx.AddRoute("wlan0", "00000000", "0100000A", "00000000", 5);
  fx.AddRoute("ghost0", "00000000", "0200000A", "00000000", 1);  // no such interface

  ULONG size = 0;
  ASSERT_EQ(GetIpForwardTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  auto buffer = Buffer(size);
  auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  ASSERT_EQ(GetIpForwardTable(table, &size, TRUE), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(table->dwNumEntries, 3u);
  EXPECT_EQ(table->table[0].dwForwardDest, 0u);
  EXPECT_EQ(table->table[0].dwForwardIfIndex, 3u);  // the lower metric first among equals
  EXPECT_EQ(table->table[0].dwForwardMetric1, 5u);
  EXPECT_EQ(table->table[1].dwForwardIfIndex, 2u);
  EXPECT_EQ(table->table[1].dwForwardNextHop, 0x0100A8C0u);
  EXPECT_EQ(table->table[2].dwForwardDest, 0x0000A8C0u);
  EXPECT_EQ(table->table[2].dwForwardMask, 0x00FFFFFFu);
}

TEST(IpHelperTest, AddressTableRowsCarryTheirInterface) {
  IpHelperFixture fx;
  fx.AddInterface("eth0", 2, "52:54:00:12:34:56", {"192.168.0.10/24", "192.168.1.10/16"});
  fx.AddInterface("wlan0", 3, "52:54:00:ab:cd:ef", {"10.0.0.7/8"}, true);

  ULONG size = 260;
  std::vector<BYTE> small(size);
  ASSERT_EQ(GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(small.data()), &size, TRUE), static_cast<DWORD>(NO_ERROR));
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(small.data());
  ASSERT_EQ(table->dwNumEntries, 3u);
  EXPECT_EQ(table->table[0].dwAddr, 0x0700000Au);  // 10.0.0.7
  EXPECT_EQ(table->table[0].dwIndex, 3u);
  EXPECT_EQ(table->table[0].dwMask, 0x000000FFu);
  EXPECT_EQ(table->table[1].dwIndex, 2u);
  EXPECT_EQ(table->table[2].dwMask, 0x0000FFFFu);
}

TEST(IpHelperTest, AdaptersListAddressesGatewaysAndTypes) {
  IpHelperFixture fx;
  fx.AddInterface("lo", 1, "00:00:00:00:00:00", {"127.0.0.1/8"}, false, ARPHRD_LOOPBACK);
  fx.AddInterface("eth0", 2, "52:54:00:12:34:56", {"192.168.0.10/24", "192.168.1.10/24"});
  fx.AddInterface("wlan0", 3, "52:54:00:ab:cd:ef", {}, true);
  fx.AddRoute("eth0", "0000A8C0", "00000000", "00FFFFFF", 100);
  fx.AddRoute("eth0", "00000000", "0100A8C0", "00000000", 100);

  ULONG size = sizeof(IP_ADAPTER_INFO);
  std::vector<BYTE> buffer(size);
  ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size),
            static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  buffer.assign(size, 0);
  ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size), static_cast<DWORD>(NO_ERROR));
  auto* eth = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  EXPECT_STREQ(eth->AdapterName, "eth0");  // loopback is left out
  EXPECT_EQ(eth->Type, MIB_IF_TYPE_ETHERNET);
  ASSERT_EQ(eth->AddressLength, 6u);
  EXPECT_EQ(eth->Address[0], 0x52);
  EXPECT_EQ(eth->Address[5], 0x56);
  EXPECT_STREQ(eth->IpAddressList.IpAddress, "192.168.0.10");
  EXPECT_STREQ(eth->IpAddressList.IpMask, "255.255.255.0");
  ASSERT_NE(eth->IpAddressList.Next, nullptr);
  EXPECT_STREQ(eth->IpAddressList.Next->IpAddress, "192.168.1.10");
  EXPECT_STREQ(eth->GatewayList.IpAddress, "192.168.0.1");

  IP_ADAPTER_INFO* wlan = eth->Next;
  ASSERT_NE(wlan, nullptr);
  EXPECT_EQ(wlan->Type, IF_TYPE_IEEE80211);
  EXPECT_STREQ(wlan->IpAddressList.IpAddress, "0.0.0.0");
  EXPECT_STREQ(wlan->GatewayList.IpAddress, "0.0.0.0");
  EXPECT_EQ(wlan->Next, nullptr);
}

TEST(IpHelperTest, NoAdaptersIsNoData) {
  IpHelperFixture fx;
  fx.AddInterface("lo", 1, "00:00:00:00:00:00", {"127.0.0.1/8"}, false, ARPHRD_LOOPBACK);
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST(IpHelperTest, LiveSystemListsLoopbackAddress) {
  ULONG size = 0;
  ASSERT_EQ(GetIpAddrTable(nullptr, &size, TRUE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  auto buffer = Buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  ASSERT_EQ(GetIpAddrTable(table, &size, TRUE), static_cast<DWORD>(NO_ERROR));
  bool loopback = false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) loopback |= table->table[i].dwAddr == 0x0100007Fu;
  EXPECT_TRUE(loopback);
}

}  // namespace
