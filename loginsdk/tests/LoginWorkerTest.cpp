/*
 * Tests the input patterns on their own, then the background workers that check an account or
 * fetch the department list. A worker is given a window, is started, and reports by posting
 * messages: notices along the way and usually a result message at the end, with or without a
 * record. The fixture pumps the test thread's queue to receive them and takes ownership of what
 * lParam points to. Fault rules steer the service's replies, and its request log shows what was
 * really asked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loginsdk/LoginWorker.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/tests/AuthServerFixture.h"

using LoginSDK::LoginResultRecord;
using sdktest::json;

namespace {

TEST(LoginInputPatterns, PhoneAndEmailLanguages) {
  struct Case {
    std::u16string text;
    bool phone;
    bool email;
  };
  const std::u16string local128(128, u'a');
  // Seven digits pass as a phone number and six fail; hyphens may stand singly between digits. An
  // e-mail address needs exactly one @ with up to 128 characters on either side: 128 pass before
  // it, while 129 fail before or after it.
  const Case cases[] = {
      {u"0901234", true, false},          {u"090-1234-5678", true, false}, {u"090--12345", false, false},
      {u"-0901234", false, false},        {u"0901234-", false, false},     {u"090123", false, false},
      {u"ann@corp.kelmo.test", false, true}, {u"a-_.!b@c", false, true},     {u"@corp", false, false},
      {u"ann@", false, false},            {u"a@b@c", false, false},        {u"ann@corp kelmo", false, false},
      {local128 + u"@x", false, true},    {local128 + u"a@x", false, false}, {u"x@" + local128 + u"a", false, false},
      {u"\u00e9ann@corp", false, false},  {u"", false, false},
  };
  for (const auto& c : cases) {
    const std::string name = LoginSDK::Utf16ToUtf8(c.text);
    EXPECT_EQ(LoginSDK::MatchesPhonePattern(c.text, 2), c.phone) << name;
    EXPECT_FALSE(LoginSDK::MatchesPhonePattern(c.text, 0)) << name;
    EXPECT_EQ(LoginSDK::MatchesEmailPattern(c.text), c.email) << name;
  }
  // Long input is judged in one pass, without deep recursion.
  std::u16string digits(10000, u'7');
  EXPECT_TRUE(LoginSDK::MatchesPhonePattern(digits, 2));
  EXPECT_FALSE(LoginSDK::MatchesPhonePattern(digits + u"x", 2));
  EXPECT_FALSE(LoginSDK::MatchesEmailPattern(digits + u"@x"));
}

// What a worker posted, up to its last message to the page.
struct Outcome {
  std::vector<LoginSDK::LoginNotice> notices;
  UINT message = 0;
  // False when the result message carries no record; code then keeps its -1 and text stays empty.
  bool hasRecord = false;
  int32_t code = -1;
  std::string text;
};

class LoginWorkerTest : public sdktest::AuthServerFixture {
 protected:
  // Runs the thread's queue until the worker's result message arrives.
  Outcome WaitForResult(UINT resultMessage) {
    Outcome out;
    MSG msg;
    // Blocks until a message comes, so a worker that posts no result would hang the test; a test
    // that expects none needs its own loop.
    while (GetMessageW(&msg, panel.Handle(), 0, 0) > 0) {
      if (msg.message == LoginSDK::kLoginNoticeMessage) {
        auto* notice = reinterpret_cast<LoginSDK::LoginNotice*>(msg.lParam);
        out.notices.push_back(*notice);
        // The sender gave up ownership with the post, so a copy is kept and the original is freed
        // here.
        delete notice;
        continue;
      }
      if (msg.message != resultMessage) continue;
      out.message = msg.message;
      out.hasRecord = msg.wParam == 1;
      if (out.hasRecord) {
        std::unique_ptr<LoginResultRecord> record(reinterpret_cast<LoginResultRecord*>(msg.lParam));
        out.code = record->code;
        EXPECT_EQ(record->text[record->length], 0);
        out.text = LoginSDK::Utf16ToUtf8(std::u16string(record->text.get(), record->length));
      }
      break;
    }
    return out;
  }
  Outcome Check(const std::u16string& account, int32_t loginType, const std::u16string& country = u"") {
    auto worker = std::make_shared<LoginSDK::LoginWorker>(panel.Handle());
    worker->SetInput(account, country, loginType);
    worker->Start();
    return WaitForResult(LoginSDK::kCheckInputResultMessage);
  }
  // Searches from the newest notice back for state 0, which marks an error; the pair -1, -1 means
  // that none was posted.
  static std::pair<int32_t, int32_t> LastError(const Outcome& out) {
    for (auto it = out.notices.rbegin(); it != out.notices.rend(); ++it)
      if (it->state == 0) return {it->state, it->type};
    return {-1, -1};
  }
  // The rule applies to any path that contains the given text, so "/verify" covers whatever
  // account is asked. The extra members are merged in last and supply the body, plain or as Base64
  // for bytes that are not valid text.
  static json Reply(const std::string& path, int status, const json& rule) {
    json r = {{"path", path}, {"match", "contains"}, {"kind", "error"}, {"status", status}};
    r.update(rule);
    return r;
  }
};

TEST_F(LoginWorkerTest, InputFailuresAreReportedWithoutAsking) {
  Configure(u"drive_client", u"DEVICE-ANN", 2);
  struct Case {
    std::u16string account;
    int32_t loginType;
    int32_t type;
  };
  // With login type 0, blank input gives 2, text without an @ gives 3 and a malformed address 8.
  // With login type 1 these inputs all give 7, even the empty one.
  const Case cases[] = {
      {u"   ", 0, 2},  {u"@corp.kelmo.test", 0, 8}, {u"nobody", 0, 3}, {u"12345678@", 0, 8},
      {u"090-12", 1, 7}, {u"abc1234567", 1, 7}, {u"", 1, 7},
  };
  for (const auto& c : cases) {
    Outcome out = Check(c.account, c.loginType);
    const std::string name = LoginSDK::Utf16ToUtf8(c.account);
    EXPECT_FALSE(out.hasRecord) << name;
    EXPECT_EQ(LastError(out), std::make_pair(0, c.type)) << name;
  }
  // Edition 0 has no phone login: a digit string fails both paths.
  Configure(u"drive_client", u"DEVICE-ANN", 0);
  EXPECT_EQ(LastError(Check(u"09012345678", 1)), std::make_pair(0, 7));
  EXPECT_EQ(LastError(Check(u"09012345678", 0)), std::make_pair(0, 3));
  EXPECT_TRUE(Requests("/authapi/v2/domains/09012345678/verify").empty());
}

TEST_F(LoginWorkerTest, VerifiedAccountIsSentTrimmedAndTheReplyPosted) {
  // Full-width letters pass the e-mail pattern but go out as typed.
  const std::u16string fullWidth = u"\uff41nn@corp.kelmo.test";
  Outcome out = Check(u"  " + fullWidth + u"\t", 0);
  ASSERT_TRUE(out.hasRecord);
  EXPECT_EQ(out.code, 0);
  EXPECT_NO_THROW(json::parse(out.text)) << out.text;
  auto asked = Control("GET", "requests");
  ASSERT_EQ(asked.size(), 1u);
  // The full-width letter goes out as its three UTF-8 bytes, EF BD 81, and the @ as %40.
  EXPECT_EQ(asked[0]["path"], "/authapi/v2/domains/%EF%BD%81nn%40corp.kelmo.test/verify");
  ASSERT_GE(out.notices.size(), 2u);
  // The logged length is that of the text before trimming: 19 characters of address, two spaces
  // and a tab make 22.
  EXPECT_EQ(LoginSDK::Utf16ToUtf8(out.notices[0].text),
            "[WorkerThread begin]::loginType: 0 ::account length(): 22 ::CryNumber length:0");
  EXPECT_EQ(LoginSDK::Utf16ToUtf8(out.notices.back().text), "CheckInputValue->Email Login Start");
  EXPECT_EQ(out.notices.back().type, 12);

  // Phone login: normalised to half-width, sent with the country code.
  Configure(u"drive_client", u"DEVICE-ANN", 2);
  Control("DELETE", "requests");
  // The outer spaces go and the full-width digits become plain ones, but the hyphens stay in the
  // number that is sent.
  out = Check(u" \uff10\uff19\uff10-1234-5678 ", 1, u"81");
  ASSERT_TRUE(out.hasRecord);
  asked = Control("GET", "requests");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["path"], "/authapi/v2/domains/090-1234-5678/verify");
  EXPECT_NE(asked[0]["query"].get<std::string>().find("countryCode=81"), std::string::npos);
}

TEST_F(LoginWorkerTest, UnusableRepliesAreReportedAsType4) {
  const std::string path = "/verify";
  struct Case {
    const char* name;
    json rule;
    std::string text;
  };
  const Case cases[] = {
      {"status 503", Reply(path, 503, {{"body", "busy"}}), "(503)"},
      {"not UTF-8", Reply(path, 200, {{"bodyBase64", "eyJpc1ZhbGlkIjoi//4ifQ=="}}), ""},
  };
  for (const auto& c : cases) {
    Faults(c.rule);
    Outcome out = Check(u"ann@corp.kelmo.test", 0);
    EXPECT_FALSE(out.hasRecord) << c.name;
    EXPECT_EQ(LastError(out), std::make_pair(0, 4)) << c.name;
    // The body (with the transfer's description) and the status in parentheses.
    const std::string text = LoginSDK::Utf16ToUtf8(out.notices.back().text);
    if (!c.text.empty()) {
      // Just the two ends of the text are pinned, the body first and the status last; what stands
      // between them is left open.
      EXPECT_EQ(text.rfind("busy", 0), 0u) << text;
      EXPECT_EQ(text.substr(text.size() - c.text.size()), c.text) << text;
    }
  }
}

TEST_F(LoginWorkerTest, NetworkFailureIsReportedByTheCallAndNothingIsPosted) {
  // A login host nobody listens on: connection refused.
  {
    std::ofstream out(web.Native("LoginSDK.ini"));
    out << "[Hosts]\nStageCorpLogin=login.kelmo.localhost:" << tstest::FreeLoopbackPort() << "\n";
  }
  Configure(u"drive_client", u"DEVICE-ANN");
  // WaitForResult cannot serve here, as it would block on a result message that must not come.
  auto worker = std::make_shared<LoginSDK::LoginWorker>(panel.Handle());
  worker->SetInput(u"ann@corp.kelmo.test", u"", 0);
  worker->Start();
  // The call's own notice is the worker's last word.
  MSG msg;
  bool sawNetError = false;
  while (!sawNetError && GetMessageW(&msg, panel.Handle(), 0, 0) > 0) {
    EXPECT_NE(msg.message, LoginSDK::kCheckInputResultMessage);
    if (msg.message != LoginSDK::kLoginNoticeMessage) continue;
    std::unique_ptr<LoginSDK::LoginNotice> notice(reinterpret_cast<LoginSDK::LoginNotice*>(msg.lParam));
    sawNetError = notice->state == 0 && (notice->type == 5 || notice->type == 6);
  }
  EXPECT_TRUE(sawNetError);
}

TEST_F(LoginWorkerTest, CancelledWorkerPostsNothing) {
  auto worker = std::make_shared<LoginSDK::LoginWorker>(panel.Handle());
  worker->SetInput(u"ann@corp.kelmo.test", u"", 0);
  // Cancelling before the start keeps the outcome independent of how far the thread would have
  // got.
  worker->Cancel();
  worker->Start();
  worker.reset();  // the thread keeps the worker alive
  // A second worker after it: its result is the first thing the page sees.
  Outcome out = Check(u"bo@corp.kelmo.test", 0);
  ASSERT_TRUE(out.hasRecord);
  for (auto& n : out.notices) EXPECT_EQ(LoginSDK::Utf16ToUtf8(n.text).find("Cancel"), std::string::npos);
  EXPECT_TRUE(Requests("/authapi/v2/domains/ann%40corp.kelmo.test/verify").empty());
}

TEST_F(LoginWorkerTest, DepartmentListCarriesStatusAndBody) {
  auto worker = std::make_shared<LoginSDK::DepartmentWorker>(panel.Handle());
  worker->Start();
  Outcome out = WaitForResult(LoginSDK::kDepartmentListResultMessage);
  ASSERT_TRUE(out.hasRecord);
  // Here code is the HTTP status, unlike the account check, which posts 0 for a good reply.
  EXPECT_EQ(out.code, 200);
  EXPECT_EQ(json::parse(out.text)["services"][0].value("mailDomain", ""), "corp.kelmo.test");

  // The status is 200, so it is the body alone that makes this reply unusable: the result message
  // still comes, but without a record and after an error notice of type 4.
  Faults(Reply("/admin/v1.0/external-connection/services", 200, {{"bodyBase64", "/w=="}}));
  worker = std::make_shared<LoginSDK::DepartmentWorker>(panel.Handle());
  worker->Start();
  out = WaitForResult(LoginSDK::kDepartmentListResultMessage);
  EXPECT_FALSE(out.hasRecord);
  EXPECT_EQ(LastError(out), std::make_pair(0, 4));
}

}  // namespace
