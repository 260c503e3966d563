// Phone, Ribbo and department logins and an account without the service
// permission, through the login window.
#include <gtest/gtest.h>

#include <string>

#include "PanelFixture.h"
#include "loginsdk/panel/LoginPanel.h"

namespace paneltest {
namespace {

using LoginSDK::Utf8ToUtf16;

// The social account service's sign-in form: account and password, once.
class SocialFormUser : public PW::PageAgent {
 public:
  // Acts only on a page with a password field; any other page under the address is left alone. The
  // form pointer is tested first because the field lookup dereferences it.
  void OnLoaded(PW::Page& page) override {
    auto form = page.FindForm();
    if (!form || !form->fields.count("password")) return;
    form->fields["loginParam"] = "ann";
    form->fields["password"] = "pw-ann";
    page.Submit(*form);
  }
};

// Adds a filter over the messages the scripted page has received and a way to post raw script
// messages, for clicks that the fixture's Click cannot build.
class LoginKindsTest : public PanelFixture {
 protected:
  // The modifyUI data the page was sent that hold the member.
  std::vector<Json::Value> SentWith(const char* member) {
    // Matches come back oldest first, and received is not cleared in between, so callers use
    // back() for the latest state and must expect earlier messages too.
    std::vector<Json::Value> found;
    for (const auto& text : first->received) {
      Json::Value data;
      if (Str(ReadHostMessage(text, &data), "type") == "modifyUI" && data.isObject() && data.isMember(member))
        found.push_back(data);
    }
    return found;
  }
  // The JSON is quoted once more as a string, the form in which the page's script sends it.
  static void Post(PW::Page& page, const std::string& json) { page.PostWebMessage(AsScriptString(json)); }
};

TEST_F(LoginKindsTest, PhoneLogin) {
  StartSdk(1);  // the corporate edition has no phone login
  BindPages("pw-ph");
  // The entry has a hyphen and a space on purpose: "090-1234 5678" must be reported as
  // 09012345678, which is also how the seed account is written.
  first->onInit = [](PW::Page& page) { Click(page, "090-1234 5678", true, "81"); };
  beginLoginInstance(1);
  ASSERT_TRUE(PumpUntil([&] { return !host.successes.empty(); })) << host.Dump();
  const LoginSuccess& s = host.successes.front();
  EXPECT_EQ(s.loginMode, u"phone");
  EXPECT_EQ(s.loginId, u"09012345678");
  EXPECT_EQ(s.countryCode, u"81");
  EXPECT_TRUE(s.keepLogin);
  const auto forms = Requests("/login/device/application");
  ASSERT_FALSE(forms.empty());
}

TEST_F(LoginKindsTest, RibboLoginGrowsTheWindowForTheSocialPages) {
  StartSdk(1);
  BindPages("pw-ann");
  // Bound to the address that the settings name as SocialLoginPage. The agent stays registered
  // until this object leaves the scope, so it must be kept in a local.
  PW::ScopedPageAgent social(Utf8ToUtf16(server.AuthOrigin("social") + "/oauth/login"),
                             [] { return std::make_unique<SocialFormUser>(); });
  first->onInit = [](PW::Page& page) { Post(page, R"({"type":"socialIdLoginClick","keepLogin":true,"data":"ribboId"})"); };
  beginLoginInstance(1);
  ASSERT_TRUE(PumpUntil([&] { return !host.successes.empty(); })) << host.Dump();
  RECT window{};
  GetWindowRect(getLoginPannelHwnd(), &window);
  // The outer height, frame included. It is read after the success, while the window still has its
  // grown size.
  EXPECT_EQ(window.bottom - window.top, 755);
  EXPECT_EQ(host.successes.front().loginMode, u"ribboId");
  EXPECT_TRUE(host.successes.front().keepLogin);
  // Back to the first page, the window takes its normal height again.
  PostMessageW(getLoginPannelHwnd(), WM_COMMAND, LoginSDK::kSwitchAccountCommand, 0);
  // The command was only queued; without running it here the height would still read 755.
  Drain();
  GetWindowRect(getLoginPannelHwnd(), &window);
  EXPECT_EQ(window.bottom - window.top, 680);
}

TEST_F(LoginKindsTest, DepartmentsOfTheSecondPublicSectorEdition) {
  StartSdk(4);
  BindPages("pw-ann");
  beginLoginInstance(1);
  // The list reaches the page as a modifyUI message after the login has begun, so it is awaited
  // and not read directly.
  ASSERT_TRUE(PumpUntil([&] { return !SentWith("departmentList").empty(); })) << host.Dump();
  const Json::Value list = SentWith("departmentList").back()["departmentList"];
  ASSERT_EQ(list.size(), 1u);
  // The values come from the seed's department: its mailDomain arrives as departmentCode and its
  // serviceName as NameKor.
  EXPECT_EQ(Str(list[0], "departmentCode"), "corp.kelmo.localhost");
  EXPECT_EQ(Str(list[0], "NameKor"), "Corp");

  // Nothing chosen: the alert, and the click is acknowledged.
  Post(*first->page, R"({"type":"loginClick","data":{"departmentCode":"","NameKor":"","keepLogin":true,"tab_select":1}})");
  // Both the text and the acknowledgement are needed. If the text is there but acks is not yet 1,
  // the condition is false and pumping goes on.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& data : SentWith("setErrorText"))
      if (Str(data, "setErrorText") == "Please choose your department.") return first->acks == 1;
    return false;
  }));
  // An empty choice must be stopped locally, so no domain check for the department may have
  // reached the service.
  EXPECT_TRUE(Requests("/authapi/v2/domains/id@corp.kelmo.localhost/verify").empty());
}

TEST_F(LoginKindsTest, AFailedDepartmentListShowsTheUnknownError) {
  // The fault is set before the SDK starts so that the first request for the list already meets
  // it.
  Control("PUT", "faults",
          {{"rules", json::array({{{"path", "/admin/v1.0/external-connection/services"}, {"kind", "error"},
                                   {"status", 500}, {"body", "down"}}})}});
  StartSdk(4);
  BindPages("pw-ann");
  beginLoginInstance(1);
  ASSERT_TRUE(PumpUntil([&] { return host.Logged(u"Get department response:[500]"); })) << host.Dump();
  // A second wait, because the response is logged by the host side while the text has yet to reach
  // the page.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& data : SentWith("setErrorText"))
      if (Str(data, "setErrorText") == "An unknown error occurred. Please try again later.") return true;
    return false;
  })) << host.Dump();
}

TEST_F(LoginKindsTest, AnAccountWithoutTheServiceSeesTheAlert) {
  StartSdk();
  BindPages("pw-ed");
  // The seed gives this account only the mail service. Its password is correct, so the missing
  // service and not a failed sign-in is what must lead to the alert.
  first->onInit = [](PW::Page& page) { Click(page, "ed@corp.kelmo.localhost", false); };
  beginLoginInstance(1);
  ASSERT_TRUE(PumpUntil([&] { return !SentWith("showNoPermissionAlert").empty(); })) << host.Dump();
  // SentWith only finds the member, whatever its value, so the value has to be checked as well.
  EXPECT_TRUE(SentWith("showNoPermissionAlert").back()["showNoPermissionAlert"].asBool());
  EXPECT_TRUE(host.successes.empty());
  auto* panel = static_cast<LoginSDK::LoginPanel*>(
      reinterpret_cast<LoginSDK::CustomWindow*>(GetWindowLongPtrW(getLoginPannelHwnd(), GWLP_USERDATA)));
  // The refusal leaves the user on the first page, where another account can be entered.
  EXPECT_EQ(panel->GetCurrentPageType(), LoginSDK::kFirstPage);
}

}  // namespace
}  // namespace paneltest
