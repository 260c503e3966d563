// The first page's reading of a login click, its acknowledgement text and
// the decision on a domain-check reply.
#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

#include "SdkTestSupport.h"
#include "loginsdk/FirstPageInput.h"
#include "webview/JsonText.h"

using LoginSDK::DomainCheckDecision;
using Next = LoginSDK::DomainCheckDecision::Next;

namespace {

// Uses a non-fatal expectation because a function that returns a value cannot use gtest's
// `ASSERT_` macros; bad test data is still reported with its text.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(LoginSDK::ParseJson(text, v)) << text;
  return v;
}

// The login data counts only as a complete pair: `phoneOrEmail` with `keepLogin`, or
// `departmentCode` with `NameKor`. A department turns into the account "id@D7" and the country
// text "D7@Hq". An empty department code sets `departmentMissing` and leaves `keepLogin` absent,
// even though the data carries it.
TEST(FirstPageInput, LoginClickData) {
  struct Case {
    std::string data;
    int32_t serviceName;
    std::u16string account;
    std::u16string country;
    int32_t loginType;
    int keepLogin;  // -1 absent
    int tabMode;    // -1 absent
    bool departmentMissing;
  };
  // `tab_select` matters here only with service 4: null gives tab mode 0, and the value 0 gives
  // tab mode 1. With service 0 the value 1 leaves the mode absent.
  const Case cases[] = {
      {R"({"phoneOrEmail":" ann@corp.kelmo.test ","keepLogin":true})", 0, u" ann@corp.kelmo.test ", u"", 0, 1, -1,
       false},
      {R"({"phoneOrEmail":"090-1234 5678","keepLogin":false,"countryCode":"81"})", 0, u"09012345678", u"81", 1, 0,
       -1, false},
      // Without a country code the separators stay and it is no phone login.
      {R"({"phoneOrEmail":"090-1234 5678","keepLogin":false})", 0, u"090-1234 5678", u"", 0, 0, -1, false},
      {R"({"phoneOrEmail":"090x1234","keepLogin":true,"countryCode":"81"})", 0, u"090x1234", u"81", 0, 1, -1, false},
      {R"({"phoneOrEmail":"a@b.c","keepLogin":true,"tab_select":null})", 4, u"a@b.c", u"", 0, 1, 0, false},
      {R"({"phoneOrEmail":"a@b.c","keepLogin":true,"tab_select":1})", 0, u"a@b.c", u"", 0, 1, -1, false},
      {R"({"departmentCode":"D7","NameKor":"본부","keepLogin":true,"tab_select":0})", 4, u"id@D7", u"D7@본부", 0, 1, 1,
       false},
      {R"({"departmentCode":"D7","NameKor":"Hq"})", 0, u"id@D7", u"D7@Hq", 0, -1, -1, false},
      {R"({"departmentCode":"","NameKor":"Hq","keepLogin":true})", 4, u"", u"", 0, -1, -1, true},
      // Neither pair: an empty account, which the page reports as no input.
      {R"({"phoneOrEmail":"ann"})", 0, u"", u"", 0, -1, -1, false},
      {R"("text")", 0, u"", u"", 0, -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const LoginSDK::LoginClickInput in = LoginSDK::ReadLoginClick(Parse(c.data), c.serviceName);
    EXPECT_EQ(in.account, c.account);
    EXPECT_EQ(in.countryCode, c.country);
    EXPECT_EQ(in.loginType, c.loginType);
    // Absent and false are different results, so the optional is flattened to -1, 0 or 1 for one
    // comparison.
    EXPECT_EQ(in.keepLogin ? int(*in.keepLogin) : -1, c.keepLogin);
    EXPECT_EQ(in.tabMode ? *in.tabMode : -1, c.tabMode);
    EXPECT_EQ(in.departmentMissing, c.departmentMissing);
  }
}

TEST(FirstPageInput, AcknowledgementIsTheCompactWriterText) {
  // The data member is itself JSON text, written with its own trailing newline and then escaped as
  // a string; the outer text ends in a second, real newline.
  EXPECT_EQ(LoginSDK::BuildLoginClickAck(), u"{\"data\":\"{\\\"error\\\":true}\\n\",\"type\":\"loginClickAck\"}\n");
}

// Each decision carries a list of reports whose order matters: the first echoes the raw reply and
// the last holds the outcome. For an invalid domain the type tells the cause: 8 for a mail domain,
// 7 for a phone login resource, 4 when neither is given.
TEST(FirstPageInput, DomainCheckOutcomes) {
  struct Case {
    std::u16string reply;
    Next next;
    int32_t state;
    int32_t type;
    std::u16string text;
  };
  // These two replies are named because the final report must repeat them whole, whereas the plain
  // invalid reply reports an empty text.
  const std::u16string mail = uR"({"isValid":false,"isMailDomain":true})";
  const std::u16string phone = uR"({"isValid":false,"phoneLoginResource":{"code":"P1","data":"","message":"m"}})";
  const Case cases[] = {
      {uR"({"isValid":true,"isUsingExternalBrowser":true})", Next::ExternalBrowser, 1, 13,
       u"Login turn to SSO Extern Logic"},
      {uR"({"isValid":true,"isMailDomain":true})", Next::LoginPage, 1, 14, u""},
      {mail, Next::None, 0, 8, mail},
      {phone, Next::None, 0, 7, phone},
      {uR"({"isValid":false})", Next::None, 0, 4, u""},
      {u"<html>busy</html>", Next::None, 2, 0, u"analyze server response error[check]<html>busy</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sdktest::Utf8(c.reply));
    const DomainCheckDecision d = LoginSDK::DecideDomainCheck(c.reply);
    EXPECT_EQ(d.next, c.next);
    // Fatal, so that `front()` and `back()` below are distinct, existing entries.
    ASSERT_GE(d.reports.size(), 2u);
    EXPECT_EQ(d.reports.front().state, 1);
    EXPECT_EQ(d.reports.front().text, u"Check domain response:" + c.reply);
    EXPECT_EQ(d.reports.back().state, c.state);
    EXPECT_EQ(d.reports.back().type, c.type);
    EXPECT_EQ(d.reports.back().text, c.text);
  }
  // The unreadable reply shows its own text first.
  const DomainCheckDecision bad = LoginSDK::DecideDomainCheck(u"not json");
  // The order is the echo, the bare error text with state 0, then the state 2 report checked in
  // the table above.
  ASSERT_EQ(bad.reports.size(), 3u);
  EXPECT_EQ(bad.reports[1].state, 0);
  EXPECT_EQ(bad.reports[1].type, 0);
  EXPECT_EQ(bad.reports[1].text, u"analyze server response error[check]");
}

}  // namespace
