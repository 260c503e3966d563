// The address restriction, the company's device list and the private-drive
// switch as the service reports them, and what every failure answers.
#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"

namespace {

using tstest::json;

// Starts from an empty seed: these tests depend on replies set for single requests, not on any
// files.
class AccessPolicy : public DriveOps {
 protected:
  void SetUp() override { Start(json::object()); }
};

// A restriction needs both the exact code as a string and a description that is a non-empty
// string; the HTTP status has no say. The description is handed over even where nothing is
// restricted, and becomes empty when it has the wrong type.
TEST_F(AccessPolicy, TheRestrictionCodeWithADescriptionRestrictsWhateverTheStatus) {
  struct Case {
    int status;
    const char* body;  // null: the server's own reply
    bool restricted;
    const char16_t* description;
  } cases[] = {
      {200, R"({"code":"IP_ADDRESS_RESTRICTED","description":"Not from here"})", true, u"Not from here"},
      {403, R"({"code":"IP_ADDRESS_RESTRICTED","description":"Not from here"})", true, u"Not from here"},
      {200, R"({"code":"IP_ADDRESS_RESTRICTED","description":""})", false, u""},
      {403, R"({"code":"ACCESS_DENIED","description":"No"})", false, u"No"},
      {200, R"({"code":4051,"description":"typed wrong"})", false, u"typed wrong"},
      {200, R"({"code":"IP_ADDRESS_RESTRICTED","description":["Not from here"]})", false, u""},
      {200, nullptr, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body ? c.body : "served");
    if (c.body) ReplyOnce("/v1/users/me", c.status, c.body);
    // Filled beforehand, so that an empty result proves the call has written to it.
    CString description = u"before";
    EXPECT_EQ(m_manager->IsAddressRestricted(description), c.restricted);
    EXPECT_EQ(description, CString(c.description));
  }
  const json log = Requests();
  EXPECT_EQ(log[0]["query"],
            "expandFields=userDetail,serviceFunction,domainSetting,isDriveAdministrator&service=drive&clientMode=mount");
}

// The counterpart to the test above: with no JSON to read, the caller's text stays as it was, and
// only the last error tells the two failures apart.
TEST_F(AccessPolicy, AnEmptyOrBrokenReplyRestrictsNothingAndLeavesTheDescription) {
  struct Case {
    int status;
    const char* body;
    std::uint32_t error;
  } cases[] = {{500, "", 99999}, {200, "not json", kServerReplyNotJson}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReplyOnce("/v1/users/me", c.status, c.body);
    CString description = u"before";
    EXPECT_FALSE(m_manager->IsAddressRestricted(description));
    EXPECT_EQ(description, CString(u"before"));
    EXPECT_EQ(GetServerLastError(), c.error);
  }
  // A manager whose account is signed out has no client.
  struct SignedOut : OpsManager {
    // Removes the client after the normal construction, which leaves a manager that is complete
    // apart from its connection.
    explicit SignedOut(const KelmoDriveServerManager& account) : OpsManager(account, "000000000499", ServiceTypeMount) {
      m_pClient = nullptr;
    }
  } noClient(*m_account);
  // The cases above have left entries in the log. Only after clearing it does an empty log prove
  // that neither call sent anything.
  s_server->Control("DELETE", "/control/requests");
  CString description;
  EXPECT_FALSE(noClient.IsAddressRestricted(description));
  EXPECT_EQ(noClient.CheckDomainAclDenied(description), 0);
  EXPECT_TRUE(Requests().empty());
}

// Denied needs exactly "Y" together with a boolean false; the string "false" does not count as a
// failed check. The address is passed on in every case where it is a string, denied or not, and
// the number 7 gives an empty one.
TEST_F(AccessPolicy, TheDeviceListDeniesOnlyForAnUpperCaseYAndAFailedCheck) {
  struct Case {
    const char* body;
    std::int32_t denied;
    const char16_t* address;
  } cases[] = {
      {R"({"userIp":"10.1.2.3","domainAclYn":"Y","checkResult":false})", 1, u"10.1.2.3"},
      {R"({"userIp":"10.1.2.3","domainAclYn":"y","checkResult":false})", 0, u"10.1.2.3"},
      {R"({"userIp":"10.1.2.3","domainAclYn":"Y","checkResult":true})", 0, u"10.1.2.3"},
      {R"({"userIp":"10.1.2.3","domainAclYn":"N","checkResult":false})", 0, u"10.1.2.3"},
      {R"({"userIp":"10.1.2.3","domainAclYn":"Y","checkResult":"false"})", 0, u"10.1.2.3"},
      {R"({"userIp":7,"domainAclYn":true,"checkResult":false})", 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReplyOnce("/v1/domain-acl/user/check", 200, c.body);
    CString address = u"before";
    EXPECT_EQ(m_manager->CheckDomainAclDenied(address), c.denied);
    EXPECT_EQ(address, CString(c.address));
  }
  const json log = Requests();
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_EQ(log[0]["method"], "GET");
  // The client's region becomes the first part of the host name, which is why the next test is
  // strict about what a region may contain.
  EXPECT_EQ(log[0]["headers"]["Host"], "jp1-auth.kelmo.localhost:" + std::to_string(s_server->ApiPort()));
  // The value of macAddress is not compared, only that the query begins with it; rfind with
  // position 0 is a test for a prefix.
  const std::string query = log[0]["query"];
  EXPECT_EQ(query.rfind("macAddress=", 0), 0u) << query;
  EXPECT_NE(query.find("&clientMode=mount"), std::string::npos) << query;
}

// The region is placed inside a host name, so a slash, a colon or an at sign would change which
// part of the address is the host. Dots, an empty text, a hyphen at either end and an overlong
// label are refused as well.
TEST_F(AccessPolicy, ARegionThatIsNoSingleHostLabelSendsNothing) {
  for (const char* region : {"evil.test/", "evil.test", "a@b", "x:443", "", "-jp1", "jp1-",
                             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    SCOPED_TRACE(region);
    m_client.SetRegion(CString(Platform::Utf8ToUtf16(region).c_str()));
    CString address = u"before";
    // The result is the same 0 as for a device that is allowed; the untouched address and the
    // empty log show that no reply was involved.
    EXPECT_EQ(m_manager->CheckDomainAclDenied(address), 0);
    EXPECT_EQ(address, CString(u"before"));
    EXPECT_TRUE(m_manager->GetLoginTransferCode().IsEmpty());
    EXPECT_TRUE(Requests().empty());
  }
}

// Failures and unreadable replies count as in use. In a readable reply a missing switch or a
// missing serviceFunction means off, and so does the number 0, while 2 and the string "false" mean
// on. A serviceFunction that is not an object is treated like a failure, not like a missing one.
TEST_F(AccessPolicy, ThePrivateDriveIsInUseUnlessTheServiceSaysItIsOff) {
  struct Case {
    int status;
    const char* body;
    bool inUse;
  } cases[] = {
      {200, R"({"serviceFunction":{"usePrivateFolder":true}})", true},
      {200, R"({"serviceFunction":{"usePrivateFolder":false}})", false},
      {200, R"({"serviceFunction":{}})", false},
      {200, R"({})", false},
      {200, R"({"serviceFunction":{"usePrivateFolder":0}})", false},
      {200, R"({"serviceFunction":{"usePrivateFolder":2}})", true},
      {200, R"({"serviceFunction":{"usePrivateFolder":"false"}})", true},
      {200, R"({"serviceFunction":"usePrivateFolder"})", true},
      {500, R"({"code":"INTERNAL_SERVER_ERROR","description":"x"})", true},
      {200, "not json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReplyOnce("/v1/users/me", c.status, c.body);
    EXPECT_EQ(m_manager->IsMyDriveInUse(), c.inUse);
  }
  const json log = Requests();
  EXPECT_EQ(log[0]["query"], "expandFields=serviceFunction&service=drive&clientMode=mount");
  EXPECT_EQ(log[0]["headers"]["CONDITIONAL-ACCESS-POLICY"], "false");

  // The connection dropped: in use.
  s_server->Control("PUT", "/control/faults", json{{"rules", {{{"path", "/v1/users/me"}, {"kind", "drop"}}}}});
  EXPECT_TRUE(m_manager->IsMyDriveInUse());
  // The rule would otherwise drop the next request to this path as well.
  s_server->Control("DELETE", "/control/faults");
  s_server->Control("DELETE", "/control/requests");
  // A second manager on the same account, made for the other service type, shows that clientMode
  // follows the type: "sync" here, "mount" above. The log was cleared, so entry 0 is its request.
  TestManager copy(*m_account, "000000000498", ServiceTypeSync);
  ReplyOnce("/v1/users/me", 200, R"({"serviceFunction":{"usePrivateFolder":false}})");
  EXPECT_FALSE(copy.IsMyDriveInUse());
  EXPECT_EQ(Requests()[0]["query"], "expandFields=serviceFunction&service=drive&clientMode=sync");
}

}  // namespace
