/*
 * Checks when a network adapter counts as usable and how a URL path is percent-encoded. The
 * adapter tests start from one adapter that passes, change a property at a time, and give the list
 * to AnyAdapterQualifies together with a callback that stands in for the system's DNS list. The
 * callback also counts its calls, since the list is to be read only when an adapter needs it, and
 * once at most. One further test asks the real machine and therefore accepts either answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrbNetwork/NetworkAvailability.h"
#include "OrbNetwork/NetworkLibrary.h"

using NetworkLibrary::Details::AnyAdapterQualifies;
using Platform::AdapterAddress;
using Platform::NetworkAdapter;

namespace {

AdapterAddress V4(BYTE a, BYTE b, BYTE c, BYTE d) {
  AdapterAddress address;
  address.family = AdapterAddress::kIPv4;
  address.bytes = {a, b, c, d};
  return address;
}

// Fills the leading bytes and leaves the rest at their defaults, so an empty list gives the
// address "::". The list must not be longer than the address.
AdapterAddress V6(std::initializer_list<BYTE> bytes) {
  AdapterAddress address;
  address.family = AdapterAddress::kIPv6;
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  return address;
}

// Sets the sixteenth byte as well: the prefix fe 80 with 7 gives fe80::7, and an empty prefix with
// 1 gives ::1.
AdapterAddress V6Last(std::initializer_list<BYTE> prefix, BYTE last) {
  AdapterAddress address = V6(prefix);
  address.bytes[15] = last;
  return address;
}

const AdapterAddress kLan = V4(192, 168, 1, 20);
const AdapterAddress kDns = V4(192, 168, 1, 1);
const std::vector<BYTE> kMac = {0x3C, 0x22, 0xFB, 0x01, 0x02, 0x03};
// Differs from kMac in starting with 00, which by itself must not disqualify an adapter.
const std::vector<BYTE> kMac00 = {0x00, 0x1A, 0x2B, 0x01, 0x02, 0x03};

// The passing baseline: up, of an accepted type, with a usable address and a DNS server of its
// own, so it qualifies without the system list.
NetworkAdapter Ethernet() {
  NetworkAdapter a;
  a.name = "eth0";
  a.operationalUp = true;
  a.ifType = Platform::kIfTypeEthernet;
  a.physicalAddress = kMac;
  a.unicastAddresses = {kLan};
  a.dnsServers = {kDns};
  return a;
}

// Applies one change to a fresh Ethernet(), so the rows of the table cannot affect each other and
// a rejection comes from that change.
template <class F>
NetworkAdapter With(F change) {
  NetworkAdapter a = Ethernet();
  change(a);
  return a;
}

// Up and with addresses, but both are loopback ones.
NetworkAdapter Loopback() {
  NetworkAdapter a;
  a.name = "lo";
  a.operationalUp = true;
  a.ifType = Platform::kIfTypeLoopback;
  a.unicastAddresses = {V4(127, 0, 0, 1), V6Last({}, 1)};
  return a;
}

struct Case {
  const char* what;
  std::vector<NetworkAdapter> adapters;
  std::vector<std::string> systemDns;
  // What the callback returns. When it is false the list must be ignored, even though the callback
  // has filled it.
  bool systemDnsReadable;
  int expected;
};

TEST(NetworkAvailabilityTest, QualificationRules) {
  // Given to most rows that expect 0, so that a missing DNS server cannot be the reason for the
  // rejection. Rows that pass on the adapter's own DNS get an empty list instead, which shows that
  // they don't depend on the system's.
  const std::vector<std::string> goodDns = {"192.168.1.1"};
  const std::vector<Case> cases = {
      {"plain Ethernet adapter", {Ethernet()}, {}, true, 1},
      {"no adapters", {}, goodDns, true, 0},
      {"only the loopback", {Loopback()}, goodDns, true, 0},
      {"adapter down", {With([](NetworkAdapter& a) { a.operationalUp = false; })}, goodDns, true, 0},
      {"Wi-Fi", {With([](NetworkAdapter& a) { a.ifType = 71; })}, {}, true, 1},
      {"PPP", {With([](NetworkAdapter& a) { a.ifType = 23; })}, {}, true, 1},
      {"virtual", {With([](NetworkAdapter& a) { a.ifType = 53; })}, {}, true, 1},
      {"USB", {With([](NetworkAdapter& a) { a.ifType = 160; })}, {}, true, 1},
      {"WiMAX", {With([](NetworkAdapter& a) { a.ifType = 237; })}, {}, true, 1},
      {"mobile 243", {With([](NetworkAdapter& a) { a.ifType = 243; })}, {}, true, 1},
      {"mobile 244", {With([](NetworkAdapter& a) { a.ifType = 244; })}, {}, true, 1},
      {"tunnel type", {With([](NetworkAdapter& a) { a.ifType = 131; })}, goodDns, true, 0},
      {"other type", {With([](NetworkAdapter& a) { a.ifType = 1; })}, goodDns, true, 0},
      {"own DNS 0.0.0.0 only", {With([](NetworkAdapter& a) { a.dnsServers = {V4(0, 0, 0, 0)}; })}, goodDns, true, 0},
      {"own DNS zero then good",
       {With([](NetworkAdapter& a) { a.dnsServers = {V4(0, 0, 0, 0), kDns}; })}, {}, true, 1},
      {"own DNS IPv6 site-local defaults",
       {With([](NetworkAdapter& a) {
         // These are fec0:0:0:ffff::1 to ::3 and "::", none of which counts as a server. The next
         // row shows that the rule ends at ::3.
         a.dnsServers = {V6Last({0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff}, 1), V6Last({0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff}, 2),
                         V6Last({0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff}, 3), V6({})};
       })},
       goodDns, true, 0},
      {"own DNS IPv6 site-local ::4 is usable",
       {With([](NetworkAdapter& a) { a.dnsServers = {V6Last({0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff}, 4)}; })}, {}, true, 1},
      {"own DNS of another family", {With([](NetworkAdapter& a) { a.dnsServers = {AdapterAddress{}}; })}, goodDns, true, 0},
      {"no own DNS, system list names a server", {With([](NetworkAdapter& a) { a.dnsServers.clear(); })}, goodDns, true, 1},
      {"no own DNS, system list 0.0.0.0 then a server",
       {With([](NetworkAdapter& a) { a.dnsServers.clear(); })}, {"0.0.0.0", "10.0.0.1"}, true, 1},
      {"no own DNS, system list only 0.0.0.0",
       {With([](NetworkAdapter& a) { a.dnsServers.clear(); })}, {"0.0.0.0", "0.0.0.0"}, true, 0},
      {"no own DNS, empty first entry", {With([](NetworkAdapter& a) { a.dnsServers.clear(); })}, {"", "10.0.0.1"}, true, 0},
      {"no own DNS, empty system list", {With([](NetworkAdapter& a) { a.dnsServers.clear(); })}, {}, true, 0},
      {"no own DNS, system list unreadable", {With([](NetworkAdapter& a) { a.dnsServers.clear(); })}, goodDns, false, 0},
      {"no unicast", {With([](NetworkAdapter& a) { a.unicastAddresses.clear(); })}, goodDns, true, 0},
      {"unicast 0.0.0.0 and 127.x only",
       {With([](NetworkAdapter& a) { a.unicastAddresses = {V4(0, 0, 0, 0), V4(127, 3, 2, 1)}; })}, goodDns, true, 0},
      {"unicast ::1 and :: only",
       {With([](NetworkAdapter& a) { a.unicastAddresses = {V6Last({}, 1), V6({})}; })}, goodDns, true, 0},
      {"unicast link-local IPv6",
       {With([](NetworkAdapter& a) { a.unicastAddresses = {V6Last({0xfe, 0x80}, 7)}; })}, {}, true, 1},
      {"unicast of another family", {With([](NetworkAdapter& a) { a.unicastAddresses = {AdapterAddress{}}; })}, goodDns,
       true, 0},
      {"MAC starting 00", {With([](NetworkAdapter& a) { a.physicalAddress = kMac00; })}, {}, true, 1},
      {"no MAC (point-to-point)", {With([](NetworkAdapter& a) { a.physicalAddress.clear(); })}, {}, true, 1},
      {"8-byte MAC starting 00",
       {With([](NetworkAdapter& a) { a.physicalAddress = {0, 0, 0, 0, 0, 0, 0, 1}; })}, {}, true, 1},
      {"VMware host-only 00-50-56-C0-00-01",
       {With([](NetworkAdapter& a) { a.physicalAddress = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}; })}, goodDns, true, 0},
      {"VMware NAT 00-50-56-C0-00-08",
       {With([](NetworkAdapter& a) { a.physicalAddress = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}; })}, goodDns, true, 0},
      {"VPN 00-05-9A-3C-78-00",
       {With([](NetworkAdapter& a) { a.physicalAddress = {0x00, 0x05, 0x9A, 0x3C, 0x78, 0x00}; })}, goodDns, true, 0},
      {"VPN 00-05-9A-3C-7A-00",
       {With([](NetworkAdapter& a) { a.physicalAddress = {0x00, 0x05, 0x9A, 0x3C, 0x7A, 0x00}; })}, goodDns, true, 0},
      {"VMware guest 00-50-56-C0-00-02 qualifies",
       {With([](NetworkAdapter& a) { a.physicalAddress = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x02}; })}, {}, true, 1},
      {"loopback and host-only first, then a real adapter",
       {Loopback(), With([](NetworkAdapter& a) { a.physicalAddress = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}; }),
        Ethernet()},
       {}, true, 1},
  };
  for (const Case& c : cases) {
    int reads = 0;
    // Stands in for the system query and hands out the row's list and its readable mark.
    int answer = AnyAdapterQualifies(c.adapters, [&](std::vector<std::string>& servers) {
      ++reads;
      servers = c.systemDns;
      return c.systemDnsReadable;
    });
    EXPECT_EQ(answer, c.expected) << c.what;
    // At most one read, as rows whose adapters have their own DNS, or fail earlier, may need none.
    EXPECT_LE(reads, 1) << c.what;
  }
}

TEST(NetworkAvailabilityTest, SystemListReadOnlyWhenNeededAndOnce) {
  int reads = 0;
  auto reader = [&](std::vector<std::string>& servers) {
    ++reads;
    // An unusable answer on purpose: the search goes on to the next adapter, so a list that was
    // not remembered would be read three times below.
    servers = {"0.0.0.0"};
    return true;
  };
  // The adapter has its own DNS server, so the callback must not be called at all.
  EXPECT_EQ(AnyAdapterQualifies({Ethernet()}, reader), 1);
  EXPECT_EQ(reads, 0);
  NetworkAdapter noDns = With([](NetworkAdapter& a) { a.dnsServers.clear(); });
  EXPECT_EQ(AnyAdapterQualifies({noDns, noDns, noDns}, reader), 0);
  EXPECT_EQ(reads, 1);
}

// The result depends on where the test runs, so only its range is checked.
TEST(NetworkAvailabilityTest, ThisMachineAnswersWithoutFailing) {
  int answer = NetworkLibrary::Details::CheckNetworkAdapters();
  EXPECT_TRUE(answer == 0 || answer == 1);
}

}  // namespace

namespace {

TEST(UrlPathEncodingTest, Examples) {
  // A fragment is cut off with its "#", and a percent sign passes unchanged, so %20 does not
  // become %2520. Other text is encoded by its UTF-8 bytes: U+00E4 gives %C3%A4, and U+1F600, two
  // units in UTF-16, gives the four bytes F0 9F 98 80 and not two separate groups.
  struct Case {
    const char16_t* path;
    const char16_t* encoded;
  } cases[] = {
      {u"/files/My Report.docx#page=2", u"/files/My%20Report.docx"},
      {u"/a%20b/c", u"/a%20b/c"},  // already encoded: unchanged
      {u"/q?x=1&y=[2]|{3}~^`\\", u"/q?x=1&y=[2]|{3}~^`\\"},
      {u"/\u00e4\u4e2d\U0001F600", u"/%C3%A4%E4%B8%AD%F0%9F%98%80"},
      {u"/tab\there\"<>", u"/tab%09here%22%3C%3E"},
      {u"#fragment only", u""},
      {u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NetworkLibrary::EncodeUrlPath(c.path).Str(), std::u16string(c.encoded));
}

}  // namespace
