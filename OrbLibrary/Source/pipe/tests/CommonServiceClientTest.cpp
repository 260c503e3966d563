// The common-service client: request texts, the calls through a stand-in
// service (a helper answering enciphered frames) as a user without
// administrator rights, and the local calls.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "OrbCommon/Registry.h"
#include "PipeTestSupport.h"
#include "pipe/OrbCommonServiceClient.h"

namespace {

using namespace PipeTest;

// The user the client helper switches to when the tests run as root, so that its calls lack
// administrator rights.
constexpr uid_t kNobody = 65534;

// Binary mode and the stream copy keep embedded NULs, which the service log contains. A missing
// file reads as an empty string.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CommonServiceClientTest, RequestTextIsCompactSortedAndEscaped) {
  struct Case {
    CommonServiceRequest record;
    // Keys stand in alphabetical order without spaces, quotes and backslashes are escaped, and "ä"
    // stays plain UTF-8. The hive goes out as a signed 32-bit number: 0x80000002 for
    // HKEY_LOCAL_MACHINE becomes -2147483646.
    std::string text;
  } cases[] = {
      {{1, HKEY_CLASSES_ROOT, "CLSID\\{x}", "Name \"q\"", "\xC3\xA4", 0},
       R"({"dwValue":0,"hkey":-2147483648,"keyName":"Name \"q\"","method":1,"protocolType":3,"stringValue":"ä","subKey":"CLSID\\{x}"})"},
      {{2, HKEY_LOCAL_MACHINE, "SOFTWARE\\Kd", "Flag", "", 0},
       R"({"dwValue":0,"hkey":-2147483646,"keyName":"Flag","method":2,"protocolType":3,"stringValue":"","subKey":"SOFTWARE\\Kd"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrbCommonServiceClient::RequestText(OrbCommonServiceClient::BuildRequestJson(c.record)), c.text);
}

// Runs the client's calls in a helper without administrator rights, with or
// without a stand-in service.
class CommonServiceCallsTest : public ::testing::TestWithParam<bool> {};

TEST_P(CommonServiceCallsTest, ThroughTheService) {
  const bool withService = GetParam();
  const bool root = ::geteuid() == 0;
  if (root) {
    // Stored before the client starts, in the registry folder that the helper also uses. Writing
    // an equal value later returns 1 even without a service and leaves no record in the log. Only
    // root can preset it, hence the optional "1," below.
    ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KdSame", u"Label", u"same"));
  }
  const std::string log = std::filesystem::temp_directory_path() / ("kd-cs-log-" + std::to_string(::getpid()));
  // The service helper appends to its log, so text left from an earlier run would spoil the
  // comparison of the whole file.
  std::filesystem::remove(log);
  Helper service;
  if (withService) {
    ASSERT_TRUE(service.Start("reply:OrbCommonService:service:" + log));
  }
  Helper client;
  const std::string calls = std::string("csclient:") + (root ? "1" : "0");
  // As root the mode becomes "as:65534:csclient:1", and the helper changes its group and user
  // before it makes the calls. Otherwise "csclient:0" runs as the current user.
  ASSERT_TRUE(client.Start(root ? "as:" + std::to_string(kNobody) + ":" + calls : calls, false));
  EXPECT_EQ(client.Join(), 0);
  const std::string out = client.Output();
  service.Stop();
  const std::string same = root ? "1," : "";
  if (withService) {
    // In call order: the label write, the equal value if preset, the flag reset and the key
    // deletion succeed. Two deletions of a bare hive path fail, then the Refused, Malformed and
    // Garbled requests. Last comes the Query answer, its closing NUL shown as '|'.
    EXPECT_EQ(out, "1," + same + "1,1,0,0,0,0,0," + R"({"errorMsg":"","protocolType":1,"responseData":"","status":0}|)");
    const std::string nul(1, '\0');
    // Seven records, each a payload with its own NUL plus the newline the helper adds. Both bare
    // hive paths are missing here, so the client turned them down without sending a request. The
    // helper logs a request before answering it, so the log is complete once the client has ended.
    EXPECT_EQ(ReadFileText(log),
              R"({"dwValue":0,"hkey":-2147483646,"keyName":"Label","method":1,"protocolType":3,"stringValue":"Drive ä","subKey":"SOFTWARE\\Kd"})" +
                  nul + "\n" +
                  R"({"dwValue":0,"hkey":-2147483646,"keyName":"Flag","method":2,"protocolType":3,"stringValue":"","subKey":"SOFTWARE\\Kd"})" +
                  nul + "\n" +
                  R"({"dwValue":0,"hkey":-2147483646,"keyName":"","method":4,"protocolType":3,"stringValue":"","subKey":"SOFTWARE\\Kd\\Sub\\"})" +
                  nul + "\n" +
                  R"({"dwValue":0,"hkey":-2147483646,"keyName":"Label","method":1,"protocolType":3,"stringValue":"x","subKey":"SOFTWARE\\Refused"})" +
                  nul + "\n" +
                  R"({"dwValue":0,"hkey":-2147483646,"keyName":"Flag","method":2,"protocolType":3,"stringValue":"","subKey":"SOFTWARE\\Malformed"})" +
                  nul + "\n" +
                  R"({"dwValue":0,"hkey":-2147483646,"keyName":"","method":4,"protocolType":3,"stringValue":"","subKey":"SOFTWARE\\Garbled"})" +
                  nul + "\n" + R"({"protocolType":7})" + nul + "\n");
  } else {
    // With no service only the equal value counts as success, and Query yields empty text.
    EXPECT_EQ(out, "0," + same + "0,0,0,0,0,0,0,");
  }
  std::filesystem::remove(log);
}

INSTANTIATE_TEST_SUITE_P(Service, CommonServiceCallsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Running" : "Missing"; });

TEST(CommonServiceLocalTest, UserValuesAreWrittenAndDeletedLocally) {
  OrbCommonServiceClient client(u"TavvoKelmoDriveMain");  // no service runs
  EXPECT_EQ(client.SetRegistryString(HKEY_CURRENT_USER, u"Software\\KdTest", u"Name", u"value"), 1);
  // The last argument is what a missing value reads as, so "-" further down means the value is
  // gone.
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_CURRENT_USER, u"Software\\KdTest", u"Name", u"-"), CString(u"value"));
  EXPECT_EQ(OrbCommonServiceClient::DeleteUserRegistryValue(u"Software\\KdTest", u"Name"), 1);
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_CURRENT_USER, u"Software\\KdTest", u"Name", u"-"), CString(u"-"));
  EXPECT_EQ(OrbCommonServiceClient::DeleteUserRegistryValue(u"Software\\KdTest", u"Name"), 0);  // value missing
  // A missing key counts as success, unlike the missing value in an existing key above.
  EXPECT_EQ(OrbCommonServiceClient::DeleteUserRegistryValue(u"Software\\KdMissing", u"Name"), 1);
}

TEST(CommonServiceLocalTest, AdministratorDeletesKeysLocallyButNeverAWholeHive) {
  if (::geteuid() != 0) GTEST_SKIP() << "local HKEY_LOCAL_MACHINE writes need root";
  OrbCommonServiceClient client(u"TavvoKelmoDriveMain");
  // The value sits one level below the key to be deleted, so the deletion has to take subkeys
  // along.
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KdDel\\Sub\\Deep", u"v", u"1"));
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KdKeep", u"v", u"kept"));
  // Two trailing backslashes on the path do not keep the key from being found.
  EXPECT_EQ(client.DeleteRegistryKey(u"SOFTWARE\\KdDel\\Sub\\\\"), 1);
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KdDel\\Sub\\Deep", u"v", u"-"), CString(u"-"));
  EXPECT_EQ(client.DeleteRegistryKey(u"SOFTWARE\\KdDel\\Sub"), 1);      // already gone
  EXPECT_EQ(client.DeleteRegistryKey(u"SOFTWARE\\KdNone\\Sub"), 1);     // parent missing
  // Empty paths and paths of backslashes alone would name the hive itself; they return 0, and the
  // KdKeep value read next shows that the hive was left intact.
  for (const char16_t* path : {u"", u"\\", u"\\\\\\"}) EXPECT_EQ(client.DeleteRegistryKey(path), 0);
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KdKeep", u"v", u"-"), CString(u"kept"));
  EXPECT_EQ(client.ResetRegistryDword(u"SOFTWARE\\KdDel", u"Flag"), 1);  // missing: written as 0
  // The default of 7 tells a stored 0 from a missing value.
  EXPECT_EQ(OrbCommon::RegReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KdDel", u"Flag", 7), 0u);
}

TEST(CommonServiceLocalTest, ThePipeKeyIsReadBesideTheTrustSettingsOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "HKEY_LOCAL_MACHINE writes need root";
  const char16_t* kOld = u"SOFTWARE\\Tavvo Cloud\\Tavvo Kelmo Drive";
  const char16_t* kNew = u"SOFTWARE\\Policies\\Tavvo Cloud\\Common Service";
  // The place any admitted client may write through the service counts no more.
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, kOld, u"CommonServicePipeKey", u"oldplace-0123456"));
  // Nothing is stored at the new place yet, so the test checks only that the text from the old
  // place is not returned.
  EXPECT_NE(OrbCommonServiceClient::GetPipeKey(), CStringA("oldplace-0123456"));
  ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, kNew, u"CommonServicePipeKey", u"newplace-0123456"));
  EXPECT_EQ(OrbCommonServiceClient::GetPipeKey(), CStringA("newplace-0123456"));
  OrbCommonServiceClient client(u"TavvoKelmoDriveMain");
  // Both places are cleared because later tests share this registry folder, and helpers given the
  // key "service" ask GetPipeKey too.
  EXPECT_EQ(client.DeleteRegistryKey(u"SOFTWARE\\Policies\\Tavvo Cloud\\Common Service"), 1);
  EXPECT_EQ(client.DeleteRegistryKey(kOld), 1);
}

}  // namespace
