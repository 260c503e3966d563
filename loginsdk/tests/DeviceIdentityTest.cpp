/*
 * Checks how the login SDK describes the machine: its hardware addresses, its system version text
 * and its random tokens. The address tests read adapters registered through an `IpHelperFixture`.
 * The version tests first format hand-filled records, then point the registry at an empty folder,
 * so that `GetOsVersion` has to agree with what `QueryRtlVersion` and `FormatRtlVersion` give
 * together. The token test is statistical and relies on many draws.
 */
#include <gtest/gtest.h>

#include <net/if_arp.h>

#include <set>
#include <string>
#include <vector>

#include "Platform/Net/tests/support/IpHelperFixture.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Win32/KernelRelease.h"
#include "loginsdk/DeviceIdentity.h"
#include "loginsdk/tests/SdkTestSupport.h"

using namespace LoginSDK;

// Adapter order is the system's: by interface index. The tunnel comes first
// and has a four-byte hardware address.
class MacAddresses : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.AddInterface("tun0", 2, "0a:0b:0c:0d", {"10.8.0.2/24"}, false, ARPHRD_TUNNEL);
    fx.AddInterface("eth0", 3, "00:1A:2b:3c:4d:5e", {"192.168.0.10/24"});
    fx.AddInterface("eth1", 4, "02:00:00:00:00:01", {"172.16.5.9/16", "172.16.9.9/16"});
  }
  IpHelperFixture fx;
};

TEST_F(MacAddresses, ListAndLookUps) {
  EXPECT_EQ(GetMacAddress(), "00-1a-2b-3c-4d-5e,02-00-00-00-00-01");
  struct Case {
    const char* ip;
    const char* mac;
  } cases[] = {
      {"", "00-1a-2b-3c-4d-5e"},                  // first six-byte adapter
      {"192.168.0.10", "00-1a-2b-3c-4d-5e"},
      {"172.16.9.9", "02-00-00-00-00-01"},        // a second address of the adapter
      {"10.8.0.2", "0a-0b-0c-0d-00-00"},          // only on the tunnel: no six-byte match
      {"203.0.113.7", "0a-0b-0c-0d-00-00"},       // unknown: the first adapter, missing bytes 0
  };
  // The list leaves out the four-byte tunnel, yet a look-up can still return it, padded to six
  // bytes.
  for (const Case& c : cases) EXPECT_EQ(GetMacAddress(c.ip), c.mac) << c.ip;
}

TEST(MacAddressesNone, NoAdapterGivesEmptyTexts) {
  IpHelperFixture fx;
  EXPECT_EQ(GetMacAddress(), "");
  EXPECT_EQ(GetMacAddress(""), "");
}

TEST(OsVersion, SystemCallFormat) {
  RtlOsVersionInfo seven{};
  seven.dwMajorVersion = 6;
  seven.dwMinorVersion = 1;
  seven.dwBuildNumber = 7601;
  std::string build = "unchanged";
  // Version 6.1 with build 7601 yields the build text "1" rather than the number, so the formatted
  // text is "6.1.1" before the suffix.
  EXPECT_EQ(FormatRtlVersion(&seven, build) + ".1", "6.1.1.1");
  EXPECT_EQ(build, "1");

  RtlOsVersionInfo ten{};
  ten.dwMajorVersion = 10;
  ten.dwBuildNumber = 19045;
  EXPECT_EQ(FormatRtlVersion(&ten, build), "10.0.19045");
  EXPECT_EQ(build, "19045");

  // A null record gives an empty text and must leave the caller's build text untouched.
  build = "unchanged";
  EXPECT_EQ(FormatRtlVersion(nullptr, build), "");
  EXPECT_EQ(build, "unchanged");

  RtlOsVersionInfo wrongSize{};
  wrongSize.dwOSVersionInfoSize = 276;
  EXPECT_FALSE(QueryRtlVersion(&wrongSize));
}

TEST(OsVersion, WithoutRegistryNumbersOrKernelImageTheKernelReleaseIsUsed) {
  sdktest::Folder machine;
  const std::string oldRoot = Platform::GetRegistryMachineRoot();
  Platform::SetRegistryMachineRoot(machine.Native());
  DWORD numbers[4] = {};
  EXPECT_FALSE(ReadRegistryVersion(numbers));
  std::u16string product;
  EXPECT_FALSE(GetKernelProductVersion(product));

  RtlOsVersionInfo info{};
  // The size field has to be filled in before the query; any other test of a differing size, such
  // as 276 above, expects a refusal.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(QueryRtlVersion(&info)) << Platform::KernelRelease();
  std::string expectedBuild;
  const std::string expected = FormatRtlVersion(&info, expectedBuild) + ".1";
  std::string build;
  EXPECT_EQ(GetOsVersion(build), expected);
  EXPECT_EQ(build, expectedBuild);
  Platform::SetRegistryMachineRoot(oldRoot);
}

TEST(RandomToken, EveryCharacterInEveryPosition) {
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr size_t kLength = 12;
  std::vector<std::set<char>> seen(kLength);
  // With 62 characters, 10000 uniform draws give each character about 161 hits per position, so a
  // gap means a character cannot occur there.
  for (int i = 0; i < 10000; ++i) {
    const std::string token = MakeRandomToken(kLength);
    ASSERT_EQ(token.size(), kLength);
    for (size_t p = 0; p < kLength; ++p) {
      ASSERT_NE(alphabet.find(token[p]), std::string::npos) << token;
      seen[p].insert(token[p]);
    }
  }
  for (size_t p = 0; p < kLength; ++p) EXPECT_EQ(seen[p].size(), alphabet.size()) << "position " << p;
  EXPECT_EQ(MakeRandomToken(0), "");
}
