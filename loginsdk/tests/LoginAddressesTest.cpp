/*
 * Checks the addresses the login client builds and how it reads the replies, partly as exact text
 * and partly by sending them to the test server. The fixture supplies the server, a web folder
 * with the settings file and Configure, which sets up the SdkConfiguration singleton that the
 * builders read. Because that singleton holds the edition, service code, guest data and last
 * login, a test sets what it needs before each call and repeats Configure when an earlier step
 * changed it. The reply tests also check that a rejected reply leaves the stored result unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "loginsdk/LocalFiles.h"
#include "loginsdk/LoginAddresses.h"
#include "loginsdk/LoginReplies.h"
#include "loginsdk/tests/AuthServerFixture.h"

using namespace LoginSDK;
using sdktest::json;
using sdktest::U;

namespace {

// Adds helpers to the server fixture: the origin that login addresses start with, the encoded
// device data they carry, and a plain request to a finished address.
class LoginAddressesTest : public sdktest::AuthServerFixture {
 protected:
  std::string Auth() const { return server.AuthOrigin("auth"); }
  std::string EncodedMac() {
    // The whole JSON text is encoded, braces and quotes included, and the address list is read at
    // call time, so the expected text follows the machine the test runs on.
    return UrlEncodeBytes("{\"macAddress\":\"" + SdkConfiguration::GetInstance().GetMacList() + "\"}");
  }
  tstest::HttpReply Fetch(const std::u16string& url) {
    // Redirects are not followed, which is why the tests can check status 302 and the location
    // header.
    tstest::HttpRequest req;
    req.url = Utf16ToUtf8(url);
    return server.Raw(req);
  }
};

// Unknown modes fall back to kind 0, so "Email" would give 0 in either case. The pair "Guest" and
// "guest", 4 against 0, is what shows that letter case counts.
TEST(LoginKind, ModeTextsAreComparedExactly) {
  const std::pair<const char16_t*, LoginKind> cases[] = {
      {u"email", 0}, {u"email_sso", 0}, {u"email_admin_gov", 0}, {u"phone", 1},  {u"ribboId", 2},
      {u"tavvoId", 3}, {u"Guest", 4},   {u"Email", 0},           {u"", 0},      {u"guest", 0}};
  for (auto [mode, kind] : cases) EXPECT_EQ(GetLoginKind(mode), kind) << Utf16ToUtf8(mode);
  EXPECT_EQ(GetLoginPagePath(0), u"/login/device/application");
  EXPECT_EQ(GetLoginPagePath(1), u"/login/device/application");
  EXPECT_EQ(GetLoginPagePath(2), u"/login/snslogin/ribbo");
  EXPECT_EQ(GetLoginPagePath(3), u"/login/snslogin/tavvo");
  // A guest has no page path here; GetGuestLoginUrl builds that address.
  EXPECT_EQ(GetLoginPagePath(4), u"");
}

// Outer white space goes first, then full-width characters become plain ones, then the text is
// percent-encoded. Encoding earlier would turn the full-width letters into escaped UTF-8 bytes.
// The last row shows that a typed "&" or "=" cannot add a parameter to the address.
TEST_F(LoginAddressesTest, TypedLoginIdsArePrepared) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u" user+1 ", u"user%2B1"},
      {u"\uFF55\uFF53\uFF45\uFF52\uFF20\uFF45\uFF58\uFF0E\uFF43\uFF4F\uFF4D", u"user%40ex.com"},  // full-width
      {u"\tann\r\n", u"ann"},
      {u"a&loginParam=b", u"a%26loginParam%3Db"},
  };
  for (const auto& [typed, prepared] : cases) {
    EXPECT_EQ(PrepareLoginId(typed), prepared) << Utf16ToUtf8(typed);
    const std::u16string url = BuildIdLoginUrl(typed);
    // "&loginParam=" has 12 characters, so this cuts out exactly the end of the address and shows
    // that the login id is the last parameter.
    EXPECT_EQ(url.substr(url.size() - prepared.size() - 12), u"&loginParam=" + prepared);
  }
}

TEST_F(LoginAddressesTest, LoginPageAddressesReachTheService) {
  const std::string common = "?language=en_US&serviceCode=drive_client&timezone=Asia/Tokyo&deviceId=DEVICE-ANN"
                             "&addInfo=" + EncodedMac();
  // The spaces around the typed id are gone from the address.
  EXPECT_EQ(Utf16ToUtf8(BuildIdLoginUrl(u" ann ")), Auth() + "/login/device/application" + common + "&loginParam=ann");
  EXPECT_EQ(Utf16ToUtf8(BuildPhoneNumberLoginUrl(u"010-1234-5678", u"+82")),
            Auth() + "/login/device/application" + common + "&countryCode=%2B82&loginParam=010-1234-5678");
  // Kinds 2 and 3 do not use the typed id, so "x" appears nowhere; kind 4 gives an empty address.
  EXPECT_EQ(Utf16ToUtf8(GetLoginUrl(2, u"x", u"")), Auth() + "/login/snslogin/ribbo" + common);
  EXPECT_EQ(Utf16ToUtf8(GetLoginUrl(3, u"x", u"")), Auth() + "/login/snslogin/tavvo" + common);
  EXPECT_EQ(GetLoginUrl(4, u"x", u""), u"");
  // The service serves its password form at that address.
  tstest::HttpReply form = Fetch(BuildIdLoginUrl(u"ann"));
  // The body is printed on failure because it holds the server's reason.
  EXPECT_EQ(form.status, 200) << form.body;
  EXPECT_NE(form.body.find("password"), std::string::npos);
}

TEST_F(LoginAddressesTest, ExternalBrowserAddressByEdition) {
  const std::u16string typed = u" ann+1 ";
  // Differs from the embedded page's query: it starts with "?&", has no deviceId, and puts
  // loginParam before the timezone. The edition suffix comes last.
  const std::string common = "?&language=en_US&serviceCode=drive_client&isExternalBrowser=true&loginParam=ann%2B1"
                             "&timezone=Asia/Tokyo&addInfo=" + EncodedMac();
  const std::pair<int, const char*> editions[] = {{0, ""}, {1, "&appType=rk_app"}, {2, "&appType=tk_app"},
                                                  {3, "&appType=gov_tk_app"}, {4, "&appType=ppp_tk_app"}};
  for (auto [edition, suffix] : editions) {
    SCOPED_TRACE(edition);
    // The edition is read from the configuration, so it must be set before each address is built.
    // Edition 0 adds no appType.
    Configure(u"drive_client", u"DEVICE-ANN", edition);
    const std::u16string url = BuildExternalBrowserLoginUrl(u"/login/device/application", typed);
    EXPECT_EQ(Utf16ToUtf8(url), Auth() + "/login/device/application" + common + suffix);
  }
  // The service sends the browser back to the client's scheme.
  Configure(u"drive_client", u"DEVICE-ANN", 0);
  // Puts the server into a known state, from which the login answers with a redirect instead of a
  // form.
  Control("POST", "seed", json::parse(sdktest::kAuthSeed));
  tstest::HttpReply r = Fetch(BuildExternalBrowserLoginUrl(u"/login/device/application", u"ann"));
  EXPECT_EQ(r.status, 302) << r.body;
  // rfind with start position 0 can match only at the beginning, so this tests a prefix and leaves
  // the rest of the address open.
  EXPECT_EQ(r.headers["location"].rfind("kelmodrive://login?result=0", 0), 0u) << r.headers["location"];
  // Without a service code the default one is sent.
  Configure(u"", u"DEVICE-ANN", 0);
  // The ampersands on both sides make sure that "one_pc" is the whole value.
  EXPECT_NE(BuildLoginPageUrl(u"/p").find(u"&serviceCode=one_pc&"), std::u16string::npos);
}

// The platform picks the name after "#", the language number its code and the style the wndstyle
// value. The waiting page puts "sso_" before the name and has no wndstyle. Platform 5 has no name,
// so both of its addresses lack the "#" part.
TEST_F(LoginAddressesTest, LocalPageAddresses) {
  const struct {
    int platform;
    int language;
    int style;
    const char* first;
    const char* sso;
  } cases[] = {
      {3, 1, 2, "HTMLPage/index.html#tavvokelmo_gov?lang=ko_kr&wndstyle=2",
       "HTMLPage/index.html#sso_tavvokelmo_gov?lang=ko_kr"},
      {0, 4, 0, "HTMLPage/index.html#zolt?lang=ja_jp&wndstyle=0", "HTMLPage/index.html#sso_zolt?lang=ja_jp"},
      {1, 9, 1, "HTMLPage/index.html#ribbokelmo?lang=en_us&wndstyle=1",
       "HTMLPage/index.html#sso_ribbokelmo?lang=en_us"},
      {5, 2, 0, "HTMLPage/index.html?lang=zh_cn&wndstyle=0", "HTMLPage/index.html?lang=zh_cn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The callback changes the InitBaseInfo that Configure hands over, which is how language and
    // style reach the configuration.
    Configure(u"drive_client", u"DEVICE-ANN", c.platform, [&](InitBaseInfo& info) {
      info.language = c.language;
      info.PopupStyle = c.style;
    });
    EXPECT_EQ(Utf16ToUtf8(GetFirstPageUrl()), c.first);
    EXPECT_EQ(Utf16ToUtf8(GetSsoWaitPageUrl()), c.sso);
  }
}

TEST_F(LoginAddressesTest, GuestAddressIsAcceptedByTheContactService) {
  // The temporary stream closes at the end of the statement, so the key is on disk before an
  // address is built. Append mode keeps the settings already there.
  std::ofstream(web.Native("LoginSDK.ini"), std::ios::app) << "[Keys]\nGuestValidationPrefix=KDGUEST\n";
  auto setGuest = [](const char16_t* resource) {
    GuestLoginInfo guest{};
    guest.m_resourceId = resource;
    guest.m_nTenantid = 7001;
    guest.m_nCategory = 3;
    guest.m_nDomainid = 300123;
    guest.m_nInstancecode = 9;
    guest.m_strUrl = u"";
    SdkConfiguration::GetInstance().SetGuestInfo(guest);
  };
  // The resource name holds a space, "/", "&" and "=", each of which must be escaped to stay
  // inside one parameter.
  setGuest(u"room 5/a&b=c");
  const std::string url = Utf16ToUtf8(GetGuestLoginUrl());
  // The digest is taken over the raw resource name, while the address carries the encoded one.
  // Hashing "room%205%2Fa%26b%3Dc" instead would give another digest.
  const std::string digest = GuestValidationDigest("KDGUEST", 7001, 300123, "room 5/a&b=c", 9);
  EXPECT_EQ(url, server.AuthOrigin("contact") +
                     "/v2/unauthorized-guest/rd/300123/call/login?tenantId=7001&domainId=300123"
                     "&hashCode=room%205%2Fa%26b%3Dc&instance=9&validation=" + digest);
  // The server checks the digest on its own, so a redirect shows that both sides compute it alike.
  tstest::HttpReply accepted = Fetch(GetGuestLoginUrl());
  EXPECT_EQ(accepted.status, 302) << accepted.body;
  // Another prefix word gives a digest the service refuses.
  WriteSettings();
  std::ofstream(web.Native("LoginSDK.ini"), std::ios::app) << "[Keys]\nGuestValidationPrefix=OTHERPX\n";
  // Guest data is unchanged; only the prefix word differs, and that alone turns the redirect into
  // 403.
  EXPECT_EQ(Fetch(GetGuestLoginUrl()).status, 403);
}

// The accessUrl value is expected unescaped. Edition 1 has its own privacy and terms pages, so
// both are asked for again after the new Configure.
TEST_F(LoginAddressesTest, BrowserPages) {
  EXPECT_EQ(Utf16ToUtf8(GetFindIdPageUrl()),
            Auth() + "/view/find/id?accessUrl=" + server.AuthOrigin("common") + "/proxy/my");
  EXPECT_EQ(GetPrivacyPageUrl(), u"https://policy.kelmo.example/policy/infou/infou");
  EXPECT_EQ(GetTermsPageUrl(), u"https://policy.kelmo.example/policy/terms/kelmo");
  Configure(u"drive_client", u"DEVICE-ANN", 1);
  EXPECT_EQ(GetPrivacyPageUrl(), u"https://docs.kelmo.example/login-first-privacy");
  EXPECT_EQ(GetTermsPageUrl(), u"https://docs.kelmo.example/login-first-term");
}

TEST_F(LoginAddressesTest, LastLoginPredicates) {
  // Fills a whole new record each time, so that nothing is carried over from the case before.
  auto set = [](const char16_t* mode, const char16_t* email, bool autoLogin, const char16_t* cookie) {
    LastSuccessInfo last{};
    last.LastLoginEmail = email;
    last.LastLoginPhoneNumber = u"";
    last.LastLoginCountryNumber = u"";
    last.LastLoginMode = mode;
    last.KelmoLoginIDList = u"";
    last.IsAutoLogin = autoLogin;
    last.SuccessLoginUrl = u"";
    last.Cookie = cookie;
    last.userIdNo = u"U100";
    last.domainID = u"D1";
    SdkConfiguration::GetInstance().SetLastLoginInfo(last);
  };
  set(u"email", u"ann@corp.kelmo.test", true, u"KD_SES=1");
  // Of the three modes only "email" counts as an e-mail login here, although GetLoginKind gives 0
  // for all of them. Automatic login succeeds with flag and cookie together; the second case has
  // no cookie and the third has the flag off.
  EXPECT_TRUE(IsLastEmailLogin());
  EXPECT_TRUE(CanAutoLogin());
  set(u"email_sso", u"ann@corp.kelmo.test", true, u"");
  EXPECT_FALSE(IsLastEmailLogin());
  EXPECT_FALSE(CanAutoLogin());
  set(u"email_admin_gov", u"", false, u"KD_SES=1");
  EXPECT_FALSE(IsLastEmailLogin());
  EXPECT_FALSE(CanAutoLogin());
}

// Each row gives a reply body and the values expected after parsing it into a new object. An empty
// object is a valid reply with every flag off, and the text "true" is not taken as the boolean
// true. Text that is not well-formed Unicode rejects the whole reply, so isValid stays false
// although it stands first in the body.
TEST(CheckDomainReply, Cases) {
  const struct {
    const char* name;
    std::u16string body;
    bool result;
    bool isValid, isSSODomain, isMailDomain, isUsingExternalBrowser, isFidoEnabled;
    const char* idcLocation;
    bool hasPhone;
  } cases[] = {
      {"array", u"[1,2]", false, false, false, false, false, false, "", false},
      {"no JSON", u"<html>", false, false, false, false, false, false, "", false},
      {"empty object", u"{}", true, false, false, false, false, false, "", false},
      {"string true", u"{\"isValid\":\"true\"}", true, false, false, false, false, false, "", false},
      {"all members",
       u"{\"isValid\":true,\"isSSODomain\":true,\"isMailDomain\":true,\"isUsingExternalBrowser\":true,"
       u"\"isFidoEnabled\":true,\"idcLocation\":\"jp1\",\"userId\":\"u\u00e9\",\"phoneLoginResource\":"
       u"{\"code\":\"C\",\"data\":7,\"message\":\"m\"},\"other\":1}",
       true, true, true, true, true, true, "jp1", true},
      {"null resource", u"{\"tempLoginResource\":null}", true, false, false, false, false, false, "", false},
      {"lone surrogate in a text", u"{\"isValid\":true,\"userId\":\"a\xD800z\"}", false, false, false, false, false,
       false, "", false},
      {"escaped lone surrogate", u"{\"isValid\":true,\"userId\":\"\\ud800\"}", false, false, false, false, false,
       false, "", false},
      {"escaped low surrogate, not UTF-8 once decoded", u"{\"isValid\":true,\"userId\":\"\\udc00\"}", false, false,
       false, false, false, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per row, so the failing rows are checked against the default values.
    auto params = std::make_shared<CheckDomainParamsV2>();
    EXPECT_EQ(ParseCheckDomainResponse(c.body, params), c.result);
    EXPECT_EQ(params->isValid, c.isValid);
    EXPECT_EQ(params->isSSODomain, c.isSSODomain);
    EXPECT_EQ(params->isMailDomain, c.isMailDomain);
    EXPECT_EQ(params->isUsingExternalBrowser, c.isUsingExternalBrowser);
    EXPECT_EQ(params->isFidoEnabled, c.isFidoEnabled);
    EXPECT_EQ(Utf16ToUtf8(params->idcLocation), c.idcLocation);
    EXPECT_EQ(params->phoneLoginResource != nullptr, c.hasPhone);
    if (c.hasPhone) {
      EXPECT_EQ(params->userId, u"u\u00e9");
      EXPECT_EQ(params->phoneLoginResource->code, u"C");
      // The reply has the number 7 here; a value that is no string is read as empty text without
      // failing the reply.
      EXPECT_EQ(params->phoneLoginResource->data, u"");
      EXPECT_EQ(params->phoneLoginResource->message, u"m");
    }
  }
  auto params = std::make_shared<CheckDomainParamsV2>();
  ParseCheckDomainResponse(u"{\"tempLoginResource\":null}", params);
  // A resource given as null still creates an object, so a non-null pointer alone does not mean
  // that the server sent data.
  EXPECT_NE(params->tempLoginResource, nullptr);
  // A reply that fails leaves an earlier result alone.
  ASSERT_TRUE(ParseCheckDomainResponse(u"{\"isValid\":true,\"idcLocation\":\"kr1\"}", params));
  // The valid isValid:false stands before the broken text, yet the old true and "kr1" remain:
  // nothing is stored until the whole reply has been read.
  EXPECT_FALSE(ParseCheckDomainResponse(u"{\"isValid\":false,\"idcLocation\":\"\xDC00\"}", params));
  EXPECT_TRUE(params->isValid);
  EXPECT_EQ(params->idcLocation, u"kr1");
}

// Follows the list of services from two sources, the localdomain value in the cache file and the
// server's department list. The cache value is written first, because ParseConnectionServices adds
// the local domains to what the reply holds.
TEST_F(LoginAddressesTest, ConnectionServicesAndLocalDomains) {
  auto& config = SdkConfiguration::GetInstance();
  const std::u16string folder = web.Windows();
  // Joins the four fields of each service with "|", so that order, count and empty fields all show
  // up in one comparison. It reads the configuration anew on each call.
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& s : config.GetConnectionServices())
      out.push_back(Utf16ToUtf8(s.domainId + u"|" + s.mailDomain + u"|" + s.serviceKey + u"|" + s.serviceName));
    return out;
  };
  const struct {
    const char* localdomain;
    size_t count;
  } locals[] = {{"", 0}, {"a.test;b.test", 2}, {"a.test;", 1}, {";x", 2}};
  for (const auto& local : locals) {
    WriteLoginCacheValue(u"loginsdk", u"localdomain", local.localdomain, folder);
    std::vector<ConnectionService> list;
    // False is returned although entries were loaded, so the list size is what the cases check. A
    // ";" at the end adds no entry, but one at the start gives an empty first entry, hence 2 for
    // ";x".
    EXPECT_FALSE(LoadLocalDomains(list));
    EXPECT_EQ(list.size(), local.count) << local.localdomain;
  }

  WriteLoginCacheValue(u"loginsdk", u"localdomain", "local.test", folder);
  ASSERT_TRUE(ParseConnectionServices(u"{}"));
  // A local domain fills all four fields with the same text. The reply had no services, which
  // still counts as success with result 200.
  EXPECT_EQ(names(), std::vector<std::string>{"local.test|local.test|local.test|local.test"});
  EXPECT_EQ(config.GetDepartmentResult(), 200);

  // The department list the service really sends.
  ReplyRecord reply;
  ASSERT_TRUE(LoginApiClient::GetInstance().GetDepartmentList(reply));
  ASSERT_TRUE(ParseConnectionServices(U(reply.body)));
  // Services from the server come first. "local.test" appears only once after the second parse, so
  // each success replaces the list instead of adding to it.
  EXPECT_EQ(names(), (std::vector<std::string>{"D1|corp.kelmo.test|K1|Corp", "local.test|local.test|local.test|local.test"}));

  ASSERT_TRUE(ParseConnectionServices(u"{\"services\":[{\"domainId\":42,\"serviceName\":\"N\"}]}"));
  // A numeric domainId is turned into text, and absent members become empty fields.
  EXPECT_EQ(names()[0], "42|||N");

  const std::vector<std::string> before = names();
  // The bodies fail in different ways: an array at the top, no JSON, an object as domainId, and a
  // lone surrogate in a name.
  for (const char16_t* bad : {u"[]", u"nope", u"{\"services\":[{\"domainId\":{\"x\":1}}]}",
                              u"{\"services\":[{\"serviceName\":\"\xD800\"}]}"}) {
    // Set back to 200 each time, so that the 500 below must come from this call and not from the
    // row before.
    config.SetDepartmentResult(200);
    EXPECT_FALSE(ParseConnectionServices(bad)) << Utf16ToUtf8(bad);
    EXPECT_EQ(config.GetDepartmentResult(), 500);
    // A failed parse keeps the previous list complete, local entry included.
    EXPECT_EQ(names(), before);
  }
}

}  // namespace
