/*
 * Checks the values by which the client describes itself and its machine: user agent, edition
 * texts, system label, client key, route and MAC address, and folders. Registry and per-user
 * folders point into one temporary directory for the whole run, so a value written by one test is
 * visible to those after it. The network tests instead build their own interfaces and routes for
 * each case.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "NuCommon/ProductFolders.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/KelmoDrive/KelmoDriveFoundation.h"
#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/OsVersion.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ShellHelpers.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/Win32/Error.h"
#include "Platform/Net/tests/support/IpHelperFixture.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The per-user folders are read once per process: one home for the whole run.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<testsupport::TempDir>("kd-identity");
    // The folders are made before the environment variables name them, so code that expects them
    // to exist finds them.
    for (const char* sub : {"home", "config", "data", "machine"}) fs::create_directories(m_dir->Path() + "/" + sub);
    setenv("HOME", (m_dir->Path() + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir->Path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_dir->Path() + "/data").c_str(), 1);
    Platform::SetRegistryMachineRoot(m_dir->Path() + "/machine");
  }
  void TearDown() override {
    // The registry is turned away from the folder before the folder is deleted.
    Platform::SetRegistryMachineRoot("");
    m_dir.reset();
  }

 private:
  std::unique_ptr<testsupport::TempDir> m_dir;
};

// Registration has to happen before the tests run, so it is done while statics are initialised.
// GoogleTest takes ownership of the object and deletes it; the pointer exists only to make the
// call.
const auto* const home = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

std::string Utf8(const CString& s) { return Platform::Utf16ToUtf8(std::u16string_view(s.GetString(), s.GetLength())); }

using LogCapture = ProgramLogCapture;

TEST(ClientIdentity, UserAgentNamesVersionOsAndArchitecture) {
  // Only an administrator can write the machine hive. Without that right the version is whatever
  // the lookup returns, and the user agent is compared with that same value.
  if (OrbCommon::IsAdministrator())
    ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, kProductRegistryKey, u"version", u"3.2.1"));
  const std::string version = Utf8(NuUtility::GetInstalledVersion());
  if (OrbCommon::IsAdministrator()) EXPECT_EQ(version, "3.2.1");
  EXPECT_EQ(Utf8(GetUserAgent()), "KelmoDrive_Explorer/" + version + " (" + Utf8(OrbCommon::GetWindowsVersionName()) +
                                      "; " + Utf8(OrbCommon::GetWindowsDisplayVersion()) + "; x64)");
}

TEST(ClientIdentity, EditionTextsByServiceId) {
  using namespace KelmoDriveIdentity::Details;
  // An id outside the listed ones, such as 7, gets the same texts as id 2.
  struct Case {
    int id;
    const char* prefix;
    const char16_t* scheme;
  } cases[] = {
      {0, "Corlune_Drive_RibboKelmo/", u"dazavivururidared"},
      {1, "Corlune_Drive_TavvoKelmo/", u"vidurarididuzudev"},
      {2, "Corlune-ORBCS/", u"zoderuvodede"},
      {3, "Corlune_Drive_TavvoKelmo_Kor/", u"zadivezaruduzivezedu"},
      {7, "Corlune-ORBCS/", u"zoderuvodede"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(EditionPrefix(c.id), c.prefix) << c.id;
    EXPECT_EQ(std::u16string(UriSchemeName(c.id)), c.scheme) << c.id;
  }
  // The shipped configuration is service id 1.
  EXPECT_EQ(GetUriSchemeName(), u"vidurarididuzudev");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(GetEditionUserAgent().rfind("Corlune_Drive_TavvoKelmo/", 0), 0u);
}

TEST(ClientIdentity, OsLabelsAndDescription) {
  using KelmoDriveFoundation::Details::OSLabel;
  // Windows 11 still reports major version 10, so the build decides: 22000 is the first that
  // counts as 11. Other major versions are labelled without looking at the build.
  EXPECT_EQ(OSLabel(10, 19045), "Windows 10");
  EXPECT_EQ(OSLabel(10, 22000), "Windows 11");
  EXPECT_EQ(OSLabel(10, 22631), "Windows 11");
  EXPECT_EQ(OSLabel(6, 9600), "Windows < 10");
  EXPECT_EQ(OSLabel(11, 0), "Windows > 10");

  std::string label, version;
  ASSERT_TRUE(GetWindowsOSVersion(label, version));
  const std::string installed = Utf8(NuUtility::GetInstalledVersion());
  EXPECT_EQ(GetOSDescription("P/"), "P/" + installed + " (" + label + " (" + version + "))");
  // regex_match must cover the whole text, so exactly two numbers and one dot pass; "10.0.19045"
  // would fail.
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+)"))) << version;
}

// Makes the next GetClientKey start without a stored key. A missing registry key or value is fine,
// as there is then nothing to delete.
void DeleteClientKey() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductRegistryKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, u"client_key");
    RegCloseKey(key);
  }
}

TEST(ClientIdentity, ClientKeyIsMadeOnceThenRead) {
  const CStringA subKey{CString(kProductRegistryKey)};
  DeleteClientKey();
  const std::string key = GetClientKey();
  // 32 capital hexadecimal digits, which is 16 bytes.
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{32}"))) << key;
  EXPECT_EQ(GetClientKey(), key);
  // Read straight from the registry to show that the key was stored and not merely kept in memory.
  EXPECT_EQ(std::string(OrbCommon::RegGetString(HKEY_CURRENT_USER, subKey, "client_key", "").GetString()), key);

  ASSERT_TRUE(OrbCommon::RegWriteUserString(subKey, "client_key", "0123456789ABCDEF0123456789ABCDEF"));
  // The value replaced behind the function's back is returned, so each call must read the registry
  // and not a copy from earlier.
  EXPECT_EQ(GetClientKey(), "0123456789ABCDEF0123456789ABCDEF");

  DeleteClientKey();
  const std::string fresh = GetClientKey();
  EXPECT_EQ(fresh.size(), 32u);
  // A key made after deletion is new and not derived from something fixed on the machine.
  EXPECT_NE(fresh, key);
}

TEST(ClientIdentity, DefaultRouteOfLowestMetric) {
  IpHelperFixture fx;
  fx.AddInterface("eth0", 2, "52:54:00:12:34:56", {"192.168.0.10/24"});
  fx.AddInterface("wlan0", 3, "52:54:00:ab:cd:ef", {"10.0.0.7/8"}, true);
  fx.AddRoute("eth0", "0000A8C0", "00000000", "00FFFFFF", 0);  // not a default route
  fx.AddRoute("eth0", "00000000", "0100A8C0", "00000000", 25);
  // Metric 5 beats 25 although eth0 was added first, so the answer is wlan0's own address and not
  // the gateway 10.0.0.1.
  fx.AddRoute("wlan0", "00000000", "0100000A", "00000000", 5);
  EXPECT_EQ(GetDefaultRouteAddress(), "10.0.0.7");
}

TEST(ClientIdentity, DefaultRouteFirstOfEqualMetricsAndNone) {
  {
    IpHelperFixture fx;
    fx.AddInterface("eth0", 2, "52:54:00:12:34:56", {"192.168.0.10/24"});
    fx.AddInterface("eth1", 3, "52:54:00:12:34:57", {"172.16.0.3/16"});
    fx.AddRoute("eth0", "00000000", "0100A8C0", "00000000", 5);
    fx.AddRoute("eth1", "00000000", "010010AC", "00000000", 5);
    // Both metrics are 5, so a later route must be strictly lower to replace the one already
    // found.
    EXPECT_EQ(GetDefaultRouteAddress(), "192.168.0.10");
  }
  {
    IpHelperFixture fx;
    fx.AddInterface("eth0", 2, "52:54:00:12:34:56", {"192.168.0.10/24"});
    fx.AddRoute("eth0", "0000A8C0", "00000000", "00FFFFFF", 0);
    // A route to the local network alone does not count, and the result is empty text.
    EXPECT_EQ(GetDefaultRouteAddress(), "");
  }
  {
    IpHelperFixture fx;  // the route's interface has no IPv4 address
    fx.AddInterface("eth0", 2, "52:54:00:12:34:56", {});
    fx.AddRoute("eth0", "00000000", "0100A8C0", "00000000", 5);
    EXPECT_EQ(GetDefaultRouteAddress(), "");
  }
}

TEST(ClientIdentity, ActiveMacAddress) {
  struct Case {
    const char* name;
    bool wireless;
    // Wired and wireless cards both have the type ARPHRD_ETHER here; another type rules the
    // adapter out even with an address and a gateway.
    unsigned short linkType;
    bool gateway;
    bool address;
    const char* expected;
  } cases[] = {
      {"ethernet with gateway", false, ARPHRD_ETHER, true, true, "52-54-00-AB-CD-0E"},
      {"wireless with gateway", true, ARPHRD_ETHER, true, true, "52-54-00-AB-CD-0E"},
      {"no gateway", false, ARPHRD_ETHER, false, true, ""},
      {"no address", false, ARPHRD_ETHER, true, false, ""},
      {"virtual adapter", false, ARPHRD_NONE, true, true, ""},
  };
  for (const Case& c : cases) {
    IpHelperFixture fx;
    fx.AddInterface("if0", 2, "52:54:00:ab:cd:0e", c.address ? std::vector<std::string>{"192.168.0.10/24"}
                                                             : std::vector<std::string>{},
                    c.wireless, c.linkType);
    // The default route is what gives the adapter its gateway.
    if (c.gateway) fx.AddRoute("if0", "00000000", "0100A8C0", "00000000", 5);
    // Opened anew for each case, so the record count below covers this one lookup.
    LogCapture log;
    EXPECT_EQ(KelmoDriveDataProvider::GetActiveMACAddress(), c.expected) << c.name;
    const bool found = *c.expected != '\0';
    // Success logs nothing and failure logs one record. ASSERT is needed because records[0] is
    // read below.
    ASSERT_EQ(log.records.size(), found ? 0u : 1u) << c.name;
    if (!found) {
      EXPECT_EQ(log.records[0].level, 4);
      EXPECT_EQ(log.records[0].tag, u"MacAdress");
      EXPECT_EQ(log.records[0].message, u"Failed to get MAC address!");
    }
  }
}

TEST(ClientIdentity, FirstQualifyingAdapterWins) {
  IpHelperFixture fx;
  fx.AddInterface("eth0", 2, "52:54:00:00:00:01", {"192.168.0.10/24"});  // no gateway
  fx.AddInterface("eth1", 3, "52:54:00:00:00:02", {"10.1.0.4/16"});
  fx.AddInterface("wlan0", 4, "52:54:00:00:00:03", {"10.2.0.4/16"}, true);
  fx.AddRoute("eth1", "00000000", "0100010A", "00000000", 50);
  fx.AddRoute("wlan0", "00000000", "0100020A", "00000000", 5);
  // eth0 has no gateway and is passed over. eth1 then wins over wlan0 despite metric 50 against 5:
  // the order of the adapters decides here, unlike in GetDefaultRouteAddress.
  EXPECT_EQ(KelmoDriveDataProvider::GetActiveMACAddress(), "52-54-00-00-00-02");
}

TEST(ClientIdentity, Locations) {
  const std::u16string icon = GetAppIconPath();
  EXPECT_TRUE(icon.ends_with(u"\\Image\\KelmoDrive\\KelmoDrive.ico"));
  // A doubled backslash would mean that the folder and the rest were joined with one separator too
  // many.
  EXPECT_EQ(icon.find(u"\\\\"), std::u16string::npos);

  const std::u16string userData = GetLoginUserDataFolder();
  // This path ends in a backslash, while the notice folder below does not; callers that append a
  // file name depend on the difference.
  EXPECT_TRUE(userData.ends_with(u"\\Tavvo Kelmo Drive\\UserData\\"));
  const std::string data = getenv("XDG_DATA_HOME");
  // The folder is on disk although no test made it, so asking for the path also creates it.
  EXPECT_TRUE(fs::is_directory(data + "/Tavvo Kelmo Drive/UserData"));

  const CString notice = GetNoticeFolder();
  EXPECT_TRUE(std::u16string(notice.GetString()).ends_with(u"\\Tavvo Kelmo Drive\\Notice"));
}

}  // namespace
