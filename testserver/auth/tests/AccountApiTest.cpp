// The login host's account API: domain checks, service permission and the
// connection-service list.
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

namespace tstest {
namespace {

// Runs a table of inputs against the seeded accounts. An unknown name or domain is still an HTTP
// 200 and differs only in isValid. The mail-only domain is reported as not valid too, although an
// account is seeded there, with isMailDomain telling the two apart.
TEST(Verify, EachDomainKindGetsItsAnswer) {
  AuthFixture f;
  struct Case {
    std::string input, country;
    bool valid, sso, mail, external, phone;
  } cases[] = {
      {"ann@corp.kelmo.test", "", true, false, false, false, false},
      {"ANN", "", true, false, false, false, false},             // an id, in any case
      {"corp.kelmo.test", "", true, false, false, false, false},  // a bare domain of seeded accounts
      {"new@corp.kelmo.test", "", true, false, false, false, false},
      {"sam@sso.example", "", true, true, false, true, false},
      {"mo@mailonly.example", "", false, false, true, false, false},
      {"01012345678", "82", true, false, false, false, true},
      {"01012345678", "81", false, false, false, false, false},  // another country's number
      {"who@nowhere.example", "", false, false, false, false, false},
  };
  // An empty country leaves countryCode out of the query altogether. The seed writes the number as
  // 010-1234-5678 with country 82, so the bare digits 01012345678 match it with 82 and fail with
  // 81.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " " + c.country);
    std::string path = "/authapi/v2/domains/" + c.input + "/verify?deviceId=DEV&language=en-US";
    if (!c.country.empty()) path += "&countryCode=" + c.country;
    HttpReply r = f.Get("login", path);
    // Stops the test here on another status, before the body is read as the expected JSON.
    ASSERT_EQ(r.status, 200) << r.body;
    json j = r.Json();
    EXPECT_EQ(j["isValid"], c.valid);
    EXPECT_EQ(j["isSSODomain"], c.sso);
    EXPECT_EQ(j["isMailDomain"], c.mail);
    EXPECT_EQ(j["isUsingExternalBrowser"], c.external);
    EXPECT_EQ(j["isFidoEnabled"], false);
    // The member is absent, not false or null, for the inputs that are not a seeded phone number.
    EXPECT_EQ(j.contains("phoneLoginResource"), c.phone);
    if (c.phone) {
      EXPECT_EQ(j["phoneLoginResource"]["code"], "0000");
    }
  }
  EXPECT_EQ(f.Get("login", "/authapi/v2/domains/ann/verify?language=en-US").status, 400);  // no deviceId
}

// A user has to exist and belong to the domain in the path. U100 is seeded in D1, so asking under
// D2 gives 404 just as the unknown U999 does, while leaving the user out is a 400. U300 is seeded
// without subServices and gets an empty array.
TEST(ServicePermission, ListsTheUsersSubServices) {
  AuthFixture f;
  struct Case {
    std::string path;
    int status;
    json subServices;
  } cases[] = {
      {"/admin/v1.0/domains/D1/service-auth?userIdNo=U100", 200, {"mail", "drive_client"}},
      {"/admin/v1.0/domains/D3/service-auth?userIdNo=U300", 200, json::array()},
      {"/admin/v1.0/domains/D2/service-auth?userIdNo=U100", 404, nullptr},  // not that user's domain
      {"/admin/v1.0/domains/D1/service-auth?userIdNo=U999", 404, nullptr},
      {"/admin/v1.0/domains/D1/service-auth", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpReply r = f.Get("login", c.path);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The refused rows hold null in subServices, which is a filler and is not compared.
    if (c.status == 200) {
      EXPECT_EQ(r.Json()["subServices"], c.subServices);
    }
  }
}

// A missing header and a wrong value are refused alike. The accepted reply must equal the one
// department of the seed, so a change there has to be made here as well.
TEST(Departments, NeedTheConsumerHeader) {
  AuthFixture f;
  const std::string path = "/admin/v1.0/external-connection/services";
  struct Case {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{"x-saasgw-consumer-id: LoginBaseModel"}, 200},
      {{}, 400},
      {{"x-saasgw-consumer-id: SomethingElse"}, 400},
  };
  for (const auto& c : cases) {
    HttpReply r = f.Get("login", path, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.Json()["services"], json::parse(R"([{"domainId": "D1", "mailDomain": "corp.kelmo.test",
                                                      "serviceKey": "K1", "serviceName": "Corp"}])"));
    }
  }
}

// The path stays fixed while the host name changes: a known host without that route answers 404,
// but a name no service owns gets 421.
TEST(Hosts, EachNameReachesItsOwnService) {
  AuthFixture f;
  // The same path means something else, or nothing, on another host.
  const std::string verify = "/authapi/v2/domains/ann/verify?deviceId=D&language=en-US";
  EXPECT_EQ(f.Get("login", verify).status, 200);
  EXPECT_EQ(f.Get("auth", verify).status, 404);
  EXPECT_EQ(f.Get("stats", verify).status, 404);
  EXPECT_EQ(f.Get("nosuch", verify).status, 421);
  // Built by hand because the fixture's labels stand for names under kelmo.localhost, and this
  // host lies outside that domain.
  HttpRequest foreign;
  foreign.url = "https://www.elsewhere.localhost:" + std::to_string(f.server.AuthPort()) + "/news";
  HttpReply r = f.server.Raw(foreign);
  EXPECT_EQ(r.status, 200);  // TLS verified against the test CA for the foreign name too
  EXPECT_NE(r.body.find("/news"), std::string::npos);
  EXPECT_EQ(f.Get("common", "/proxy/my").status, 200);
}

}  // namespace
}  // namespace tstest
