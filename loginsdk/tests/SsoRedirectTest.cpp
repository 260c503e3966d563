// The external-browser login's redirect against the authentication service:
// only https on its auth or login host is signed, a missing key is signed
// empty, and the service accepts the key signed with the deployment's
// SsoHmacKey.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "AuthServerFixture.h"
#include "loginsdk/LogMask.h"
#include "loginsdk/SsoRedirect.h"
#include "loginsdk/TextUtil.h"

using LoginSDK::SsoRedirect;
using Outcome = LoginSDK::SsoRedirect::Outcome;

namespace {

class SsoRedirectTest : public sdktest::AuthServerFixture {
 protected:
  // Gives the client's settings file and the running service the same key, without which the
  // service would refuse the signature. WriteSettings comes first and the file is then opened for
  // appending, since a plain open would truncate it. The stream is a temporary, so the key is on
  // disk before the service is configured.
  void UseKey(const std::string& key) {
    WriteSettings();
    std::ofstream(web.Native("LoginSDK.ini"), std::ios::app) << "[Keys]\nSsoHmacKey=" << key << "\n";
    Control("POST", "config", {{"ssoKey", key}, {"uriScheme", "kelmotest"}});
  }
  std::string Port() const { return std::to_string(server.AuthPort()); }
};

TEST_F(SsoRedirectTest, OnlyHttpsOnTheAuthOrLoginHostIsSigned) {
  UseKey("0123456789abcdef");
  // The message comes first and the HMAC key second. A SHA-256 digest makes 44 Base64 characters
  // ending in "=", and the expected addresses carry that text as it is, not percent-encoded.
  const std::string digestOfK = LoginSDK::HmacSha256Base64("K1", "0123456789abcdef");
  const std::string digestOfEmpty = LoginSDK::HmacSha256Base64("", "0123456789abcdef");
  struct Case {
    std::string redirect;
    Outcome outcome;
    std::string address;
  };
  const std::string auth = "auth.kelmo.localhost:" + Port(), login = "login.kelmo.localhost:" + Port();
  // The host compares without regard to case, yet the address keeps its spelling, and other
  // parameters such as b=2 stay in place. An absent key and an empty one both count as missing.
  // Among the refused, port 1 shows that the port has to match as well, ".elsewhere.localhost"
  // after the right port shows that a matching beginning is not enough, and the common host shows
  // that belonging to the deployment is not enough either.
  const Case cases[] = {
      {"https://" + auth + "/login/device/sso?key=K1", Outcome::Signed,
       "https://" + auth + "/login/device/sso?key=" + digestOfK},
      {"https://LOGIN.kelmo.localhost:" + Port() + "/login/device/sso?b=2&key=K1", Outcome::Signed,
       "https://LOGIN.kelmo.localhost:" + Port() + "/login/device/sso?b=2&key=" + digestOfK},
      // Percent-encoded as the URI scheme hands it over.
      {"https%3A%2F%2F" + auth + "%2Flogin%2Fdevice%2Fsso%3Fkey%3DK1", Outcome::Signed,
       "https://" + auth + "/login/device/sso?key=" + digestOfK},
      {"https://" + auth + "/login/device/sso", Outcome::KeyMissing,
       "https://" + auth + "/login/device/sso?key=" + digestOfEmpty},
      {"https://" + login + "/login/device/sso?key=", Outcome::KeyMissing,
       "https://" + login + "/login/device/sso?key=" + digestOfEmpty},
      {"http://" + auth + "/login/device/sso?key=K1", Outcome::Refused, ""},
      {"https://www.elsewhere.localhost:" + Port() + "/login/device/sso?key=K1", Outcome::Refused, ""},
      {"https://auth.kelmo.localhost:1/login/device/sso?key=K1", Outcome::Refused, ""},
      {"https://auth.kelmo.localhost:" + Port() + ".elsewhere.localhost/x?key=K1", Outcome::Refused, ""},
      {"https://common.kelmo.localhost:" + Port() + "/login/device/sso?key=K1", Outcome::Refused, ""},
      {"javascript:alert(1)", Outcome::Refused, ""},
      {"", Outcome::Refused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect);
    const SsoRedirect signed_ = LoginSDK::SignSsoRedirect(sdktest::U(c.redirect));
    EXPECT_EQ(signed_.outcome, c.outcome);
    EXPECT_EQ(sdktest::Utf8(signed_.address), c.address);
  }
}

TEST_F(SsoRedirectTest, TheServiceTakesTheKeySignedWithTheSetting) {
  UseKey("fedcba9876543210");
  // The browser's part: the form sends it to the URI scheme with a one-time key.
  tstest::HttpRequest start;
  start.url = server.AuthOrigin("auth") + "/login/device/application?loginParam=ann&isExternalBrowser=true";
  const tstest::HttpReply toScheme = tstest::Send(start, server.CaFile());
  ASSERT_EQ(toScheme.status, 302);
  const std::string location = toScheme.headers.at("location");
  const std::string marker = "redirecturl=";
  ASSERT_EQ(location.rfind("kelmotest://login?", 0), 0u) << location;
  // Takes everything after the marker to the end of the location, so redirecturl has to be its
  // last parameter. The text goes to SignSsoRedirect just as it was received.
  const std::string redirect = location.substr(location.find(marker) + marker.size());

  const SsoRedirect signed_ = LoginSDK::SignSsoRedirect(sdktest::U(redirect));
  ASSERT_EQ(signed_.outcome, Outcome::Signed);
  tstest::HttpRequest back;
  back.url = sdktest::Utf8(signed_.address);
  const tstest::HttpReply success = tstest::Send(back, server.CaFile());
  // The service redirects after a failure too, so the status alone proves little; the path in the
  // location tells mSuccess from mFail.
  EXPECT_EQ(success.status, 302);
  EXPECT_NE(success.headers.at("location").find("/login/device/mSuccess?"), std::string::npos)
      << success.headers.at("location");

  // The shipped key is not the service's: the service refuses it.
  WriteSettings();
  // Starts again to get a fresh one-time key. With the first one reused, the refusal could come
  // from the spent key instead of the wrong signature.
  const tstest::HttpReply again = tstest::Send(start, server.CaFile());
  const std::string second = again.headers.at("location");
  // This address is signed as well, but from the settings just rewritten, which no longer hold the
  // service's key.
  const SsoRedirect unsigned_ = LoginSDK::SignSsoRedirect(sdktest::U(second.substr(second.find(marker) + marker.size())));
  back.url = sdktest::Utf8(unsigned_.address);
  EXPECT_NE(tstest::Send(back, server.CaFile()).headers.at("location").find("/login/device/mFail"), std::string::npos);
}

// The value runs to the next "&" or the end and is hashed as written, without percent-decoding, so
// "x%2B=" goes in whole. The name has to match in full: "monkey=1" contains "key=" but stays as it
// is.
TEST(SsoKeyMask, KeyValuesAreHashedForTheLog) {
  EXPECT_EQ(LoginSDK::MaskSsoKey(u"https://a/sso?key=K1&b=2"), u"https://a/sso?key=" + LoginSDK::HashText8(u"K1") + u"&b=2");
  EXPECT_EQ(LoginSDK::MaskSsoKey(u"https://a/sso?b=2&key=x%2B="), u"https://a/sso?b=2&key=" + LoginSDK::HashText8(u"x%2B="));
  EXPECT_EQ(LoginSDK::MaskSsoKey(u"https://a/sso?monkey=1"), u"https://a/sso?monkey=1");
  EXPECT_EQ(LoginSDK::MaskSsoKey(u"https://a/sso"), u"https://a/sso");
}

}  // namespace
