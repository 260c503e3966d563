// The sign-in completion from a reported login, without the login window:
// the cookie checks, the region, the lifetime extension, the accounts store
// and the user id that names the account's folder.
#include <gtest/gtest.h>

#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/KelmoDriveAccount/LoginTextParsing.h"
#include "NuExplorer/KelmoDriveAccount/tests/SignInFixture.h"

namespace signin_test {
namespace {

// Holds the three cookies that CheckRequiredCookies asks for, and the region cookie, whose value
// "jp1" must end up as the client's region.
constexpr const char16_t* kCookie = u"KD_SES=test-session;KD_SCHK=c1;kelmo_ses=k1;KELMO_RE_LOC=jp1";

// Drives the completion in two steps, the reported address and then the cookie text, and waits for
// the result that arrives as a window message.
class SignInCompletion : public SignInFixture {
 protected:
  // The login reported for the account: the success address and the cookie.
  LoginResultRecord* Complete(CKelmoDriveAccount* account, const CString& cookie,
                              const char16_t* userIdNo = u"U100") {
    // The address has to be saved first, because the completion started by the cookie takes the
    // user id from the record. The id is put last and unescaped, so a test can pass texts such as
    // "x/y" through as they are.
    account->SaveLoginData(CString(u"https://auth.kelmo.localhost/login/device/mSuccess?email=ann@corp.kelmo.localhost"
                                   u"&domainId=D1&userIdNo=") + userIdNo,
                           u"email", u"", u"");
    account->HandleLoginCookie(cookie);
    // The result reaches the listener only while messages are pumped. Null means that none came in
    // time. The returned record still belongs to listener.results, so a caller that deletes it
    // must also clear that list.
    if (!PumpUntil([&] { return !listener.results.empty(); })) return nullptr;
    return listener.results.back();
  }
  // Counts records, not occurrences: a message that contains the part twice adds one.
  static int Count(const LogCapture& capture, const std::string& part) {
    int n = 0;
    for (const CapturedRecord& r : capture.records)
      n += Platform::Utf16ToUtf8(r.message).find(part) != std::string::npos;
    return n;
  }
};

// Names match without regard to case and a blank after the semicolon is skipped. A name counts
// only as a whole and with its "=": "xkelmo_ses=1", a bare "kelmo_ses" and a "kelmo_ses" inside
// another cookie's value all leave the check failed.
TEST(RequiredCookies, EveryRequiredNameMustBeACookieOfItsOwn) {
  const struct {
    const char16_t* cookie;
    bool ok;
  } cases[] = {
      {u"KD_SES=a;KD_SCHK=b;kelmo_ses=c", true},
      {u"kd_ses=a; KD_SCHK=b; KELMO_SES=c", true},
      {u"KD_SES=a;KD_SCHK=b", false},
      {u"KD_SES=a;KD_SCHK=b;xkelmo_ses=1", false},
      {u"KD_SES=a;KD_SCHK=b;kelmo_ses", false},
      {u"KD_SES=a;KD_SCHK=b;other=kelmo_ses=1", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(CString(c.cookie)));
    const CookieCheckResult result = CheckRequiredCookies(c.cookie);
    EXPECT_EQ(result.ok, c.ok);
    // The key names the text to show the user, and stays empty when the check passes.
    EXPECT_EQ(U8(result.key), c.ok ? "" : "IDS_NOT_REFRESH_COOKIE");
  }
}

// Unlike the required-cookie check, this reading does not trim names, so a region cookie after ";
// " is not found although the text counts as read. The first of two region cookies wins, and the
// result is false only when the text holds no pair.
TEST(ReadCookies, ThePiecesAndTheRegionCookie) {
  const struct {
    const char16_t* cookie;
    bool read;
    const char* region;
  } cases[] = {
      {u"a=1;KELMO_RE_LOC=kr1", true, "kr1"},
      {u"a=1; KELMO_RE_LOC=kr1", true, ""},  // the name starts with a blank
      {u"KELMO_RE_LOC=jp1;KELMO_RE_LOC=kr1", true, "jp1"},
      {u"KELMO_RE_LOC=", true, ""},
      {u"a=1", true, ""},
      {u"no pair;;", false, ""},
      {u"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(CString(c.cookie)));
    CString region;
    EXPECT_EQ(CKelmoDriveAccount::ReadCookies(c.cookie, region), c.read);
    EXPECT_EQ(U8(region), c.region);
  }
}

TEST_F(SignInCompletion, ACookieTextWithoutTheRequiredCookiesOnlyShowsTheMessage) {
  std::unique_ptr<CKelmoDriveAccount> account(MakeAccount());
  account->SaveLoginData(u"https://auth.kelmo.localhost/login/device/mSuccess?userIdNo=U100", u"email", u"", u"");
  // Only the third required cookie is wrong, its name having an extra letter in front, so a check
  // by substring would wrongly let this text through.
  account->HandleLoginCookie(u"KD_SES=test-session;KD_SCHK=c1;xkelmo_ses=1");
  // The dialog request comes as a message, so the queue must be pumped before the list is looked
  // at.
  ASSERT_TRUE(PumpUntil([&] { return !listener.dialogs.empty(); }));
  EXPECT_EQ(U8(listener.dialogs.front()->title), "IDS_NOT_REFRESH_COOKIE");
  // Both buttons start the sign-in again.
  listener.dialogs.front()->onOk();
  ASSERT_TRUE(PumpUntil([&] { return !listener.Of(UM_START_SIGN_IN).empty(); }));
  // No login result is reported for a refused cookie text, and neither the account nor the
  // database keeps anything of it.
  EXPECT_TRUE(listener.results.empty());
  EXPECT_TRUE(account->m_strCookie.IsEmpty());
  EXPECT_FALSE(CAccountManager::GetInstance()->AccountDB()->GetAccount(u"U100").has_value());
}

TEST_F(SignInCompletion, AChangedUserIdReplacesTheOldRow) {
  // The row stored under U099 stands for an earlier sign-in; the address reported below carries
  // U100, so the same account comes back under another id.
  CAccountData old;
  old.m_nType = CT_KELMODRIVE;
  old.m_strLoginId = u"U099";
  old.m_strUniqueKey = u"U099";
  ASSERT_EQ(CAccountManager::GetInstance()->UpdateAccountData(old), 1);
  // The account is made from the stored record, not by MakeAccount, so that it starts out knowing
  // the old id, which the completion needs to find the row to remove.
  std::unique_ptr<CKelmoDriveAccount> account(static_cast<CKelmoDriveAccount*>(CAccountManager::CreateAccount(old)));
  account->Initialize(&CAccountManager::OnAccountCallbackReceived, account.get());

  LoginResultRecord* result = Complete(account.get(), kCookie);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->result, LOGIN_RESULT_SUCCESS);
  EXPECT_FALSE(CAccountManager::GetInstance()->AccountDB()->GetAccount(u"U099").has_value());
  EXPECT_TRUE(CAccountManager::GetInstance()->AccountDB()->GetAccount(u"U100").has_value());
  EXPECT_EQ(U8(account->m_strStoredLoginId), "U100");
  EXPECT_EQ(U8(account->m_pClient.load()->GetRegion()), "jp1");
  // The account is destroyed at the end of this scope, so the manager must first stop holding it
  // as the active one.
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
}

// The user id names the account's folder, so an id with a separator, a drive colon or ".." could
// lead outside it. Such a sign-in must end before a drive or a database row exists.
TEST_F(SignInCompletion, AUserIdThatIsNoPlainNameFailsTheSignIn) {
  for (const char16_t* id : {u"..", u"a\\b", u"x/y", u"c:"}) {
    SCOPED_TRACE(U8(CString(id)));
    listener.results.clear();
    LogCapture capture;
    std::unique_ptr<CKelmoDriveAccount> account(MakeAccount());
    LoginResultRecord* result = Complete(account.get(), kCookie, id);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->result, LOGIN_RESULT_INTERNAL_ERROR);
    EXPECT_EQ(Count(capture, "Login Failed - User id is no plain name"), 1);
    EXPECT_EQ(account->GetDrive(), nullptr);
    EXPECT_FALSE(CAccountManager::GetInstance()->AccountDB()->GetAccount(id).has_value());
    // The deleted record's pointer stays in listener.results until the clear at the top of the
    // next round, or the one after the loop. Without that last clear the listener's destructor
    // would free it again.
    delete result;
  }
  listener.results.clear();
}

// The reconnect entry extends the cookie's lifetime first: network failures
// are tried five times, any other failure once.
TEST_F(SignInCompletion, TheLifetimeExtensionIsTriedWhileTheNetworkFails) {
  const std::string refresh = "/api/token/expiretime/refresh";
  struct Case {
    const char* name;
    const char16_t* region;
    bool extended;  // the server extends the lifetime
    int logged;     // network failures logged
    int requests;   // refreshes the server saw
    ACCOUNT_LOGIN_RESULT expected;
  } cases[] = {
      // A region that is no host label sends nothing: as when the network is down.
      {"no network", u"kr1.evil.example", false, 5, 0, LOGIN_RESULT_COOKIE_FAILED},
      {"refused", u"jp1", false, 0, 1, LOGIN_RESULT_COOKIE_FAILED},
      {"extended", u"jp1", true, 0, 1, LOGIN_RESULT_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round gets a new manager, an empty request log and no fault rules, so the expected
    // counts belong to that round alone.
    AccountManagerDetails::ResetInstance();
    s_server->Control("DELETE", "/control/requests");
    s_server->Control("DELETE", "/control/faults");
    // The rule's kind is "error", yet with status 200 and this body it serves as the successful
    // answer to the refresh. Without the rule the server refuses, which is the "refused" row: one
    // request and no retry.
    if (c.extended)
      s_server->Control("PUT", "/control/faults",
                        {{"rules",
                          {{{"path", refresh},
                            {"kind", "error"},
                            {"status", 200},
                            {"body", R"({"returnCode":"00","remainTime":"600"})"}}}}});
    listener.results.clear();
    LogCapture capture;
    std::unique_ptr<CKelmoDriveAccount> account(MakeAccount());
    account->SaveLoginData(u"https://auth.kelmo.localhost/login/device/mSuccess?userIdNo=U100", u"email", u"", u"");
    // A reconnect starts from a cookie saved earlier, so the cookie is set directly on the account
    // and on its record, without going through HandleLoginCookie.
    account->m_strCookie = CString(u"KD_SES=test-session;KD_SCHK=c1;kelmo_ses=k1;KELMO_RE_LOC=") + c.region;
    account->m_AccountData.m_strCookie = account->m_strCookie;
    account->OnKelmoDriveGetCookieComplete(true);
    ASSERT_TRUE(PumpUntil([&] { return !listener.results.empty(); }));
    EXPECT_EQ(listener.results.back()->result, c.expected);
    // The bad region fails before anything is sent, so its five tries show up as five log lines
    // and no request; the other rows reach the server once and log nothing here.
    EXPECT_EQ(Count(capture, "the region is no host label"), c.logged);
    EXPECT_EQ(DriveRequestCount(refresh), c.requests);
    EXPECT_EQ(account->GetDrive() != nullptr, c.expected == LOGIN_RESULT_SUCCESS);
    // The record is freed here, so the list must be emptied before the next round waits for a
    // result, and before the listener's destructor frees what is left in it.
    delete listener.results.back();
    listener.results.clear();
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  }
}

}  // namespace
}  // namespace signin_test
