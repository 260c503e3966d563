// The first page through the login window: the domain check's outcomes as
// the user sees them, one acknowledgement per check, a second click that
// replaces the first check, an entry judged without a request, and messages
// that do not come from the local page.
#include <gtest/gtest.h>

#include <string>

#include "PanelFixture.h"
#include "loginsdk/panel/LoginFirstPage.h"
#include "loginsdk/panel/LoginPanel.h"
#include "webview/WebViewCore.h"

namespace paneltest {
namespace {

using LoginSDK::Utf8ToUtf16;

const char kVerifyPrefix[] = "/authapi/v2/domains/";

class FirstPageTest : public PanelFixture {
 protected:
  void Start() {
    StartSdk();
    BindPages("pw-ann");
    beginLoginInstance(1);
    ASSERT_TRUE(PumpUntil([&] { return first->inits >= 1 && first->page; }));
  }
  // The verify reply for every account.
  void VerifyReplies(const json& rule) {
    json r = rule;
    r["path"] = kVerifyPrefix;
    r["match"] = "prefix";
    Control("PUT", "faults", {{"rules", json::array({r})}});
  }
  size_t VerifyRequests() {  // the domain checks the service was asked for
    size_t n = 0;
    for (auto& r : Control("GET", "requests"))
      if (r.value("path", "").rfind(kVerifyPrefix, 0) == 0) ++n;
    return n;
  }
  LoginSDK::LoginPanel* Panel() {
    return static_cast<LoginSDK::LoginPanel*>(
        reinterpret_cast<LoginSDK::CustomWindow*>(GetWindowLongPtrW(getLoginPannelHwnd(), GWLP_USERDATA)));
  }
  // The error text the page was last told to show.
  std::string LastErrorText() {
    for (auto it = first->received.rbegin(); it != first->received.rend(); ++it) {
      Json::Value data;
      if (Str(ReadHostMessage(*it, &data), "type") != "modifyUI") continue;
      if (!Str(data, "setErrorText").empty()) return Str(data, "setErrorText");
    }
    return "";
  }
};

TEST_F(FirstPageTest, DomainCheckOutcomesAndOneAcknowledgementPerCheck) {
  Start();
  struct Case {
    const char* name;
    std::string account;
    json fault;  // null: the service's own reply
    std::u16string logged;
    std::string shown;
  };
  const std::string notRegistered = "This account is not registered. Please check the account and try again.";
  const std::string unknown = "An unknown error occurred. Please try again later.";
  const Case cases[] = {
      {"mail only", "cy@mail.kelmo.localhost", nullptr, u"[state](0)[Type](8)", notRegistered},
      {"phone resource", "nobody@corp.kelmo.localhost",
       {{"kind", "error"}, {"status", 200},
        {"body", R"({"isValid":false,"phoneLoginResource":{"code":"P1","data":"","message":"use the phone"}})"}},
       u"[state](0)[Type](7)", notRegistered},
      {"unknown", "nobody@unknown.kelmo.localhost", nullptr, u"[state](0)[Type](4)[Msg]:", unknown},
      {"not JSON", "ann@corp.kelmo.localhost", {{"kind", "error"}, {"status", 200}, {"body", "<html>busy</html>"}},
       u"[state](0)[Type](0)[Msg]:analyze server response error[check]", "analyze server response error[check]"},
      {"invalid UTF-8", "ann@corp.kelmo.localhost", {{"kind", "error"}, {"status", 200}, {"bodyBase64", "gICA/w=="}},
       u"[state](0)[Type](4)", unknown},
  };
  int acks = first->acks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control("DELETE", "faults");
    if (!c.fault.is_null()) VerifyReplies(c.fault);
    {
      std::lock_guard<std::mutex> lock(host.logLock);
      host.logs.clear();
    }
    first->received.clear();
    Click(*first->page, c.account, false);
    ASSERT_TRUE(PumpUntil([&] { return first->acks == acks + 1 && host.Logged(c.logged) && !LastErrorText().empty(); }))
        << host.Dump();
    acks = first->acks;
    EXPECT_EQ(Panel()->GetCurrentPageType(), LoginSDK::kFirstPage);
    EXPECT_EQ(LastErrorText(), c.shown);
    // Nothing more follows the check.
    Drain();
    EXPECT_EQ(first->acks, acks);
  }
}

TEST_F(FirstPageTest, ASecondClickReplacesTheFirstCheck) {
  Start();
  // The first account's check is slow; the second click comes once its
  // request is on its way (the worker says so just before it sends it, and
  // its check for a cancel comes after the reply), before its reply.
  Control("PUT", "faults",
          {{"rules", json::array({{{"path", "nobody@unknown"}, {"match", "contains"}, {"kind", "latency"},
                                   {"latencyMs", 1500}}})}});
  Click(*first->page, "nobody@unknown.kelmo.localhost", false);
  ASSERT_TRUE(PumpUntil([&] { return host.Logged(u"CheckInputValue->Email Login Start"); })) << host.Dump();
  Click(*first->page, "cy@mail.kelmo.localhost", false);
  ASSERT_TRUE(PumpUntil([&] { return first->acks == 1 && host.Logged(u"[state](0)[Type](8)"); })) << host.Dump();
  // Once the first reply is in, still nothing of the first check reaches the page.
  ASSERT_TRUE(WaitForService([&] { return VerifyRequests() == 2; })) << host.Dump();
  Drain();
  EXPECT_EQ(first->acks, 1);
  EXPECT_FALSE(host.Logged(u"[state](0)[Type](4)"));
}

TEST_F(FirstPageTest, ALongEntryIsJudgedWithoutARequest) {
  Start();
  Control("DELETE", "requests");
  Click(*first->page, std::string(10000, '7') + "x", false);
  ASSERT_TRUE(PumpUntil([&] { return first->acks == 1 && !LastErrorText().empty(); }));
  EXPECT_EQ(VerifyRequests(), 0u);
  EXPECT_EQ(Panel()->GetCurrentPageType(), LoginSDK::kFirstPage);
  // An empty entry is the no-input error, acknowledged too.
  Click(*first->page, "", false);
  ASSERT_TRUE(PumpUntil([&] { return first->acks == 2 && host.Logged(u"[state](0)[Type](2)"); }));
}

TEST_F(FirstPageTest, AMessageFromAnotherPageChangesNothing) {
  Start();
  // A foreign page in the first page's web view sends a login click.
  const std::u16string foreign = Utf8ToUtf16("https://www.elsewhere.localhost:" + std::to_string(server.AuthPort()) + "/");
  bool loaded = false;
  PW::ScopedPageAgent agent(foreign, [&] {
    struct Foreign : PW::PageAgent {
      explicit Foreign(bool& loaded) : loaded(loaded) {}
      void OnLoaded(PW::Page& page) override {
        Click(page, "ann@corp.kelmo.localhost", true);
        loaded = true;
      }
      bool& loaded;
    };
    return std::make_unique<Foreign>(loaded);
  });
  Panel()->GetFirstPage()->GetWebView()->LoadUrl(foreign, u"");
  ASSERT_TRUE(PumpUntil([&] { return loaded && host.Logged(u"message from another page dropped"); }));
  Drain();
  EXPECT_EQ(VerifyRequests(), 0u);
  EXPECT_EQ(first->acks, 0);
  EXPECT_FALSE(Panel()->GetFirstPage()->GetKeepLogin());
}

}  // namespace
}  // namespace paneltest
