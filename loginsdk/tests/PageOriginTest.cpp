// Whom the login pages trust, and the login-ID list cookie.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "SdkTestSupport.h"
#include "loginsdk/LoginIdListCookie.h"
#include "loginsdk/PageOrigin.h"
#include "loginsdk/SdkConfiguration.h"

namespace {

TEST(PageOrigin, OnlyHttpsOnTheSameOriginCounts) {
  struct Case {
    std::u16string address;
    std::u16string origin;
    bool on;
  };
  const std::u16string auth = u"https://auth.kelmo.localhost:4443";
  // The refused rows each probe one limit: plain http even where the origin argument is the same
  // http origin, another host, port 4444, a longer host that begins with the whole origin text, a
  // missing port, a data address, an empty origin and an empty address. The capitals in the second
  // row must not matter.
  const Case cases[] = {
      {u"https://auth.kelmo.localhost:4443/login/device/mSuccess?email=a", auth, true},
      {u"HTTPS://Auth.Kelmo.Localhost:4443/logout/mSuccess", auth, true},
      {u"http://auth.kelmo.localhost:4443/login/device/mSuccess", u"http://auth.kelmo.localhost:4443", false},
      {u"https://www.elsewhere.localhost:4443/login/device/mSuccess", auth, false},
      {u"https://auth.kelmo.localhost:4444/login/device/mSuccess", auth, false},
      {u"https://auth.kelmo.localhost:4443.elsewhere.localhost/mSuccess", auth, false},
      {u"https://auth.kelmo.localhost/mSuccess", auth, false},
      {u"data:text/html,chromewebdata", auth, false},
      {u"https://auth.kelmo.localhost:4443/mSuccess", u"", false},
      {u"", auth, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sdktest::Utf8(c.address));
    EXPECT_EQ(LoginSDK::IsOnOrigin(c.address, c.origin), c.on);
  }
  EXPECT_EQ(LoginSDK::OriginOf(u"https://a.b:1/x?y=https://c"), u"https://a.b:1");
}

TEST(PageOrigin, LocalPageSources) {
  sdktest::Folder web;
  const std::u16string folder = web.Windows();
  // An authentication host with a port: the local pages' host has none.
  std::ofstream(web.Native("LoginSDK.ini")) << "[Hosts]\nStageCorpAuth=auth.kelmo.localhost:4443\n";
  InitBaseInfo info{};
  // Mode 1 selects StageCorpAuth, the one host written to the ini above.
  info.ServiceMode = 1;
  info.UserDataFolder = folder.c_str();
  info.DpiScale = 1.0f;
  LoginSDK::SdkConfiguration::GetInstance().SetAppInfo(info);
  const std::u16string host = LoginSDK::SdkConfiguration::GetInstance().GetLocalPageHost();
  // With no LocalHostPrefix in the ini the prefix is local.sdk., and port 4443 is dropped. A wrong
  // host stops the test, because the addresses below are built from it.
  ASSERT_EQ(host, u"local.sdk.auth.kelmo.localhost");
  EXPECT_TRUE(LoginSDK::IsLocalPageSource(u"https://" + host + u"/index.html#/first"));
  EXPECT_FALSE(LoginSDK::IsLocalPageSource(u"http://" + host + u"/index.html"));
  EXPECT_FALSE(LoginSDK::IsLocalPageSource(u"https://www.elsewhere.localhost/index.html"));
  EXPECT_FALSE(LoginSDK::IsLocalPageSource(u"https://" + host + u".elsewhere.localhost/"));
}

TEST(LoginIdListCookie, ReadAndSet) {
  struct Read {
    std::u16string setCookie;
    bool found;
    std::u16string value;
  };
  // The value runs to the next semicolon and keeps its percent escapes. A name without an equals
  // sign does not count as found, and the first of two equal names wins.
  const Read reads[] = {
      {u"KELMO_LOGIN_ID_LIST=ann%40corp|bo; Path=/; Max-Age=2592000; Secure", true, u"ann%40corp|bo"},
      {u"KELMO_LOGIN_ID_LIST=; Path=/", true, u""},
      {u"KELMO_LOGIN_ID_LIST; Path=/", false, u""},
      {u"KD_SES=abc; Path=/", false, u""},
      {u"a=b;KELMO_LOGIN_ID_LIST=x;KELMO_LOGIN_ID_LIST=y", true, u"x"},
      {u"", false, u""},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(sdktest::Utf8(r.setCookie));
    const auto value = LoginSDK::ReadLoginIdList(r.setCookie);
    EXPECT_EQ(value.has_value(), r.found);
    // A missing cookie and an empty one both compare as empty text here, so only the check of
    // has_value tells them apart.
    EXPECT_EQ(value.value_or(u""), r.value);
  }
  EXPECT_EQ(LoginSDK::LoginIdListCookieText(u"ann|bo"), u"KELMO_LOGIN_ID_LIST=ann|bo");
  // Text that already carries the cookie name is returned as it is, not prefixed twice.
  EXPECT_EQ(LoginSDK::LoginIdListCookieText(u"KELMO_LOGIN_ID_LIST=ann"), u"KELMO_LOGIN_ID_LIST=ann");
  EXPECT_FALSE(LoginSDK::LoginIdListCookieText(u"a"));
  EXPECT_FALSE(LoginSDK::LoginIdListCookieText(u""));
}

}  // namespace
