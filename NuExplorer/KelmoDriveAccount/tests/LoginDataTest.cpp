// The texts a sign-in ends with, and the account's record filled from them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/LoginTextParsing.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"

namespace {

// A text with n delimiters gives n+1 pieces: "&a&&b&" has four, so five pieces come out, three of
// them empty. An empty text is therefore one empty piece, not an empty list. A longer delimiter is
// matched whole, which leaves the single colon in "b:c", and an empty delimiter cuts nothing.
TEST(SplitText, EveryDelimiterCutsAndEmptyPiecesStay) {
  struct Case {
    std::u16string text, delimiter;
    std::vector<std::u16string_view> pieces;
  } cases[] = {
      {u"a&b", u"&", {u"a", u"b"}},
      {u"&a&&b&", u"&", {u"", u"a", u"", u"b", u""}},
      {u"", u"&", {u""}},
      {u"a", u"&", {u"a"}},
      {u"a::b:c", u"::", {u"a", u"b:c"}},
      {u"a&b", u"", {u"a&b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitText(c.text, c.delimiter), c.pieces) << Platform::Utf16ToUtf8(c.text);
}

// Values are taken without percent-decoding, so "ann%40corp" keeps its "%40". The result tells
// whether the address had a query, not whether a name was found: the third row parses although no
// output is touched.
TEST(ParseLoginResultUrl, TheFourNamesAreReadAsTheyStandAndOthersIgnored) {
  struct Case {
    const char16_t* url;
    bool parsed;
    const char16_t *email, *user, *domain, *tenant;
  } cases[] = {
      {u"https://x/done?email=ann%40corp&userIdNo=U1&domainId=D1&tenantId=T1", true, u"ann%40corp", u"U1", u"D1", u"T1"},
      // A piece without "=" or with two of them counts for nothing; the last one of a name wins.
      {u"https://x/done?userIdNo=U1&userIdNo=U2&email&domainId=a=b&tenantId=", true, u"keep", u"U2", u"keep", u""},
      // Names are compared exactly; an output no piece names is left alone.
      {u"https://x/done?Email=a&USERIDNO=b", true, u"keep", u"keep", u"keep", u"keep"},
      {u"https://x/done", false, u"keep", u"keep", u"keep", u"keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.url));
    // The preset "keep" separates an output left alone from one set to nothing: in the second row
    // "tenantId=" empties the tenant, while the email, whose piece has no "=", still reads "keep".
    CString email = u"keep", user = u"keep", domain = u"keep", tenant = u"keep";
    EXPECT_EQ(ParseLoginResultUrl(c.url, email, user, domain, tenant), c.parsed);
    EXPECT_EQ(email, CString(c.email));
    EXPECT_EQ(user, CString(c.user));
    EXPECT_EQ(domain, CString(c.domain));
    EXPECT_EQ(tenant, CString(c.tenant));
  }
}

// Login and Logout answer at once without doing any work, so the tests drive the record-filling
// code alone.
class Account : public CKelmoDriveAccount {
 public:
  using CKelmoDriveAccount::CKelmoDriveAccount;
  ACCOUNT_LOGIN_RESULT Login(CString) override { return LOGIN_RESULT_PENDING; }
  int Logout(int, int, LogoutParameter*) override { return 1; }
};

class LoginData : public ::testing::Test {
 protected:
  // The old values differ from the ones the tests sign in with, so a field that was replaced,
  // cleared or kept can be told apart afterwards.
  void SetUp() override {
    DriveTestServer();  // a product folder of the test's own
    CAccountData data;
    data.m_nType = CT_KELMODRIVE;
    data.m_strUniqueKey = u"old";
    data.m_strLoginId = u"old";
    data.m_strName = u"Ann";
    data.m_strPicture = u"https://x/p.png";
    data.m_strProfile = u"profile";
    data.m_strCountryCode = u"1";
    data.m_strPhoneNumber = u"555";
    data.m_strCookie = u"KD_SES=x";
    m_account = std::make_unique<Account>(data);
  }
  // The account is destroyed before the manager is reset, so its destructor does not run against a
  // manager already replaced.
  void TearDown() override {
    m_account.reset();
    AccountManagerDetails::ResetInstance();
  }
  static long long Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::unique_ptr<Account> m_account;
};

TEST_F(LoginData, TheAddressNamesTheUserAndOnlyAPhoneSignInKeepsThePhone) {
  const CString url = u"https://auth/done?email=ann@corp&userIdNo=U7&domainId=D1&tenantId=T1";
  // The mode is compared with its case: "Phone" counts as no phone sign-in. The rounds share one
  // account, so the second must clear the number and country code that the first has just stored,
  // not merely skip writing them.
  for (const char16_t* mode : {u"phone", u"Phone", u"email"}) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(mode));
    // The login time is read from the clock inside the call, so it can only be bounded by a
    // reading before and one after, in milliseconds.
    const long long before = Now();
    m_account->_SaveKelmoDriveAccountData(url, mode, u"1012345678", u"82");
    const long long after = Now();
    const CAccountData& d = m_account->m_AccountData;
    EXPECT_EQ(d.m_strEmail, CString(u"ann@corp"));
    EXPECT_EQ(d.m_strLoginId, CString(u"U7"));
    EXPECT_EQ(d.m_strUniqueKey, CString(u"U7"));
    EXPECT_TRUE(d.m_strPicture.IsEmpty());
    EXPECT_TRUE(d.m_strProfile.IsEmpty());
    // The time is kept as decimal text; stoll throws on a text without a leading number, which
    // fails the test too.
    const long long time = std::stoll(Platform::Utf16ToUtf8(d.m_strLastLoginTime.View()));
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    const bool phone = CString(mode) == CString(u"phone");
    EXPECT_EQ(d.m_strPhoneNumber, CString(phone ? u"1012345678" : u""));
    EXPECT_EQ(d.m_strCountryCode, CString(phone ? u"82" : u""));
    EXPECT_EQ(d.m_strDomainId, CString(u"D1"));
    EXPECT_EQ(d.m_strTenantId, CString(u"T1"));
    EXPECT_EQ(d.m_strLoginMode, CString(mode));
    EXPECT_EQ(d.m_strSuccessLoginUrl, url);
    // What the sign-in itself owns stays.
    EXPECT_EQ(d.m_strName, CString(u"Ann"));
    EXPECT_EQ(d.m_strCookie, CString(u"KD_SES=x"));
  }
  // Filling the record does not move the stored id: it still holds the id from before the sign-in
  // while m_strLoginId is already U7. It changes only later, when the sign-in completes.
  EXPECT_EQ(m_account->m_strStoredLoginId, CString(u"old"));
}

TEST_F(LoginData, AnAddressWithoutAQueryLeavesTheRecordAsItWas) {
  // The capture has to exist before the call, or the failure line would be missed.
  ProgramLogCapture capture;
  // The phone mode and number are valid here, so the unchanged "555" shows that a failed parse
  // stops the filling before the phone fields too.
  m_account->_SaveKelmoDriveAccountData(u"https://auth/done", u"phone", u"1012345678", u"82");
  const CAccountData& d = m_account->m_AccountData;
  EXPECT_EQ(d.m_strLoginId, CString(u"old"));
  EXPECT_EQ(d.m_strPicture, CString(u"https://x/p.png"));
  EXPECT_EQ(d.m_strPhoneNumber, CString(u"555"));
  EXPECT_TRUE(d.m_strSuccessLoginUrl.IsEmpty());
  int lines = 0;
  for (const CapturedRecord& r : capture.records)
    lines += r.tag == u"KelmoDriveLogin" && r.level == 4 &&
             U8(r.message) == "Login Failed - Get account data from URL failed";
  EXPECT_EQ(lines, 1);
}

}  // namespace
