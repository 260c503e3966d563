// The company drive's account against the test server's drive API, reached
// as "api.kelmo.localhost" over HTTPS with the test CA, and the accounts
// store in a real SQLite file of the test's own product folder.
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/AccountDB.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Notify/NotifyManagerUsingMQTT.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/Win32/PathMap.h"

namespace {

using tstest::json;

// Signing in and out are the login controller's; nothing is needed of them here.
class Account : public CKelmoDriveAccount {
 public:
  using CKelmoDriveAccount::CKelmoDriveAccount;
  ACCOUNT_LOGIN_RESULT Login(CString) override { return LOGIN_RESULT_PENDING; }
  int Logout(int, int, LogoutParameter*) override { return 1; }
};

// A 1 x 1 PNG.
constexpr char kDotPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Turns a product path in UTF-16 into the host's narrow form, because std::filesystem and
// std::ofstream are given native paths in these tests.
std::string Native(const CString& path) {
  std::string native;
  Platform::ToNativePath(std::u16string(path.View()), native);
  return native;
}

// The row every fixture test starts from. U100 is the key for reading the row back and "ann" the
// one for its picture. The name differs from the server's "Ann Lee", so a changed name proves that
// the user request was made and stored.
CAccountData Record() {
  CAccountData data;
  data.m_strUniqueKey = u"U100";
  data.m_nType = CT_KELMODRIVE;
  data.m_strLoginId = u"ann";
  data.m_strName = u"ann";
  data.m_strEmail = u"ann@corp.kelmo.test";
  data.m_strCookie = u"KD_SES=stored";
  return data;
}

// The server is shared by the whole suite, while the account, the account manager and the store
// are made anew for each test. What a test changes on the server must therefore be undone in SetUp
// or TearDown.
class KelmoDriveAccount : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    // The picture's address is put together at run time because the port is known only from the
    // running server.
    s_server->Seed(json::parse(R"({"user":{"userName":"Ann Lee","profileImage":")" + Origin() +
                               R"(/images/dot.png"},"myDrive":[]})"));
    s_server->Control("POST", "/control/image", {{"name", "dot.png"}, {"contentBase64", kDotPng}});
    // Plain text served under an image name, so that a refusal can come only from looking at the
    // content.
    s_server->Control("POST", "/control/image", {{"name", "bad.png"}, {"contentBase64", tstest::Base64("no image")}});
    // Empties the request log, so that a test counts only the requests made after its set-up.
    s_server->Control("DELETE", "/control/requests");
    // The manager is reset before its store is removed, so the GetInstance below starts without
    // the previous test's rows.
    AccountManagerDetails::ResetInstance();
    std::filesystem::remove_all(Native(CString(CAccountDB::DefaultPath().c_str())));
    m_account = std::make_unique<Account>(Record());
    ASSERT_EQ(CAccountManager::GetInstance()->UpdateAccountData(m_account->m_AccountData), 1);
    // The account's cookie and the client's are set separately. The tests compare request headers
    // with the client's cookie, and ClearCookie has to empty both.
    m_account->m_strCookie = u"KD_SES=stored";
    m_account->m_pClient.store(std::make_shared<CKelmoDriveClient>());
    m_account->m_pClient.load()->SetCookie(tstest::TestServer::kCookie);
  }
  // The active account is cleared first because a test may have registered the raw pointer that
  // m_account owns. Fault rules would outlive the test on the shared server, so they are dropped
  // as well.
  void TearDown() override {
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    m_account.reset();
    AccountManagerDetails::ResetInstance();
    s_server->Control("DELETE", "/control/faults");
  }
  static std::string Origin() { return "https://api.kelmo.localhost:" + std::to_string(s_server->ApiPort()); }
  // The count is passed on in the query, and callers still check the size of the log they get.
  // Zero is for the case where an empty log is the expected answer.
  static json Requests(size_t atLeast) {
    return s_server->Control("GET", "/control/requests?atLeast=" + std::to_string(atLeast));
  }
  // A request of the manager to the quota address; true when it was accepted.
  static bool AskQuota(KelmoDriveServerManager& manager) {
    // The steps are chained with &&, so a request that could not be opened is not sent, and a
    // result is checked only after a successful send.
    DriveRequest request;
    return manager.OpenRequest(request, NuUtility::KelmoDriveServerMode::GetInstance().GetQuotaUrl()) &&
           request.Send() &&
           KelmoDriveServerManager::CheckNewApiResultPassed(request.Result(), "KelmoDriveServerManager::GetQuota",
                                                            __FILE__, __LINE__);
  }

  static inline tstest::TestServer* s_server = nullptr;
  std::unique_ptr<Account> m_account;
};

// Record() sets neither a drive letter nor a drive name, so both values checked here were filled
// in during SetUp.
TEST_F(KelmoDriveAccount, TheAccountTakesAFreeLetterAndTheProductsDriveName) {
  EXPECT_EQ(m_account->m_AccountData.m_strDriveLetter, CString(u"W:"));
  EXPECT_EQ(m_account->m_AccountData.m_strDriveName, CString(u"Tavvo Kelmo Drive"));
  EXPECT_EQ(m_account->m_strStoredLoginId, CString(u"ann"));
  EXPECT_EQ(m_account->CacheFolderBase(), NuUtility::GetAppDataDir() + u"\\Custom\\ABCD0520W");
}

TEST_F(KelmoDriveAccount, SettingUpMakesThePushManagerOfTheAccount) {
  EXPECT_EQ(m_account->m_pNotify, nullptr);
  m_account->m_AccountData.m_strUniqueKey = u"U100";
  m_account->Initialize(nullptr, nullptr);
  // The cast gives null both for a missing manager and for one of another type, so the one
  // assertion covers both.
  auto* manager = dynamic_cast<NotifyManagerUsingMQTT*>(m_account->m_pNotify.get());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->Session(), nullptr) << "connected only by the sign-in";
  // Holding the first manager keeps its memory in use. The second one cannot get the same address,
  // which makes the pointer comparison below reliable.
  std::shared_ptr<AccountPushManager> first = m_account->m_pNotify;
  m_account->Initialize(nullptr, nullptr);
  EXPECT_NE(m_account->m_pNotify, first) << "a new set-up, a new manager";
}

TEST_F(KelmoDriveAccount, TheManagerFramesWithANewIdWorksInAFreshFolderAndKeepsTheClientAfterItsRelease) {
  // A folder of an earlier sign-in of this account, which is not the active one.
  const std::string earlier = Native(m_account->CacheFolderBase() + u"\\20260101_000000");
  std::filesystem::create_directories(earlier);
  // A file inside makes the folder non-empty, so removing it has to be recursive.
  std::ofstream(earlier + "/left.txt") << "x";

  // The caller owns the returned raw pointer, hence the unique_ptr. Creating the manager also
  // clears this account's earlier folders and asks the server for the user, as the checks below
  // show.
  std::unique_ptr<CServerManager> created(m_account->CreateServerManager());
  auto* manager = dynamic_cast<KelmoDriveServerManager*>(created.get());
  ASSERT_NE(manager, nullptr);
  EXPECT_FALSE(std::filesystem::exists(earlier));
  const std::string key = U8(manager->GetClientKey().View());
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{12,}"))) << key;
  const std::u16string base = std::u16string(m_account->CacheFolderBase().View()) + u"\\";
  const std::u16string folder(manager->m_strWorkFolder.View());
  // This must be an ASSERT: substr in the next check throws if the folder is shorter than the
  // base.
  ASSERT_EQ(folder.substr(0, base.size()), base);
  // The folder's own name is eight digits, an underscore and six digits, as in 20260101_000000.
  EXPECT_TRUE(std::regex_match(U8(folder.substr(base.size())), std::regex("[0-9]{8}_[0-9]{6}"))) << U8(folder);
  EXPECT_EQ(manager->GetClient(), m_account->m_pClient.load().get());

  json log = Requests(1);
  // A lower bound only, since creating the manager may send more than the user request. That one
  // has to come first.
  ASSERT_GE(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["path"], "/v1/users/me");
  EXPECT_EQ(log[0]["headers"]["x-addon-client-key"], key);
  EXPECT_EQ(log[0]["headers"]["Cookie"], tstest::TestServer::kCookie);

  // Two managers never share an id.
  std::unique_ptr<CServerManager> second(m_account->CreateServerManager());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(U8(static_cast<KelmoDriveServerManager*>(second.get())->GetClientKey().View()), key);

  // The logout lets go of the client; the manager, still alive, goes on with it.
  const std::weak_ptr<CKelmoDriveClient> client = m_account->m_pClient.load();
  m_account->ReleaseClient();
  EXPECT_FALSE(m_account->HasClient());
  // With the second manager gone, the first is the only manager left holding the client. The
  // expiry checked at the end then shows that the client lives exactly as long as its last holder.
  second.reset();
  EXPECT_FALSE(client.expired());
  // Drops the requests made while creating the managers, so the quota request is the only one
  // counted.
  s_server->Control("DELETE", "/control/requests");
  EXPECT_TRUE(AskQuota(*manager));
  log = Requests(1);
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["headers"]["Cookie"], tstest::TestServer::kCookie);
  created.reset();
  EXPECT_TRUE(client.expired());
}

TEST_F(KelmoDriveAccount, TheActiveAccountKeepsItsEarlierFolders) {
  const std::string earlier = Native(m_account->CacheFolderBase() + u"\\20260101_000000");
  std::filesystem::create_directories(earlier);
  // The one difference from the test above, where the same kind of folder is removed: here the
  // account is the active one, and its folder may still be in use.
  CAccountManager::GetInstance()->SetActiveAccount(m_account.get());
  std::unique_ptr<CServerManager> manager(m_account->CreateServerManager());
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(std::filesystem::exists(earlier));
}

TEST_F(KelmoDriveAccount, AManagerThatCannotReadTheUserIsNoneAndTheReasonStaysTheLastError) {
  // The sign-in tells a refused authentication (4023) from other failures.
  struct Case {
    // The HTTP status and code the server answers with, and the last error expected from them: 500
    // gives 4050, 403 gives 4023.
    int status;
    const char* code;
    std::uint32_t error;
  } cases[] = {{500, "INTERNAL_SERVER_ERROR", 4050}, {403, "ACCESS_DENIED", 4023}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    s_server->Control("PUT", "/control/faults",
                      {{"rules",
                        {{{"path", "/v1/users/me"}, {"kind", "error"}, {"status", c.status}, {"code", c.code},
                          {"description", "refused"}}}}});
    // Made anew in each round, so the log line is counted per case.
    ProgramLogCapture capture;
    EXPECT_EQ(m_account->CreateServerManager(), nullptr);
    // Read after CreateServerManager has returned, so giving up the half-made manager must not
    // overwrite the reason.
    EXPECT_EQ(GetServerLastError(), c.error);
    int lines = 0;
    // rfind with position 0 tests for a prefix, so the message may go on with details. Exactly one
    // such line is expected.
    for (const CapturedRecord& r : capture.records)
      if (r.tag == u"Login" && r.level == 4 &&
          U8(r.message).rfind("Create server manager failed with error: Failed to get user info", 0) == 0)
        ++lines;
    EXPECT_EQ(lines, 1);
  }

  // Without a client nothing reaches the server.
  s_server->Control("DELETE", "/control/faults");
  s_server->Control("DELETE", "/control/requests");
  m_account->ReleaseClient();
  EXPECT_EQ(m_account->CreateServerManager(), nullptr);
  EXPECT_EQ(Requests(0).size(), 0u);
}

TEST_F(KelmoDriveAccount, TheUsersNameAndPictureReachTheStoresFile) {
  // Creating the manager is enough to fetch and store the name and the picture; the test makes no
  // further call for them.
  std::unique_ptr<CServerManager> created(m_account->CreateServerManager());
  auto* manager = dynamic_cast<KelmoDriveServerManager*>(created.get());
  ASSERT_NE(manager, nullptr);
  // Read back through a connection of its own to the file.
  CAccountDB file(CAccountDB::DefaultPath());
  std::optional<CAccountData> row = file.GetAccount(u"U100");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->m_strName, CString(u"Ann Lee"));
  EXPECT_EQ(row->m_strPicture, CString((Origin() + "/images/dot.png").c_str()));
  std::optional<std::vector<std::uint8_t>> picture = file.GetProfilePicture("ann");
  ASSERT_TRUE(picture);
  // Guards the reads up to byte 16 below. A PNG has "PNG" at bytes 1 to 3 of its signature, and
  // its first chunk's type, IHDR, at bytes 12 to 15.
  ASSERT_GT(picture->size(), 24u);
  EXPECT_EQ(std::string(picture->begin() + 1, picture->begin() + 4), "PNG");
  EXPECT_EQ(std::string(picture->begin() + 12, picture->begin() + 16), "IHDR");
  const std::vector<std::uint8_t> dot = *picture;

  // A body that is no picture stores nothing; the picture stays.
  EXPECT_FALSE(manager->GetUserProfilePicture(u"ann", CString((Origin() + "/images/bad.png").c_str())));
  EXPECT_EQ(file.GetProfilePicture("ann"), dot);
  // Another login id's picture is not this row's.
  EXPECT_TRUE(manager->GetUserProfilePicture(u"bob", CString((Origin() + "/images/dot.png").c_str())));
  // The call for "bob" returned true because the picture was fetched, yet no row has that login
  // id, so there is nothing to read back.
  EXPECT_FALSE(file.GetProfilePicture("bob"));
}

TEST_F(KelmoDriveAccount, TheUserInformationReachesTheRowAlsoWithoutDetailsOrLocation) {
  // The first body has no userDetail but a location, which is enough for a manager. The second has
  // a number where the picture's address belongs and no location, so no manager comes of it,
  // though its name is still stored.
  struct Case {
    const char* body;
    int location;  // -1: no manager
  } cases[] = {
      {R"({"userName":"Bo Kim","resourceLocation":9,"serviceFunction":{"usePrivateFolder":false}})", 9},
      {R"({"userName":"Bo Kim","userDetail":{"profileImage":7},"serviceFunction":{"usePrivateFolder":false}})", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Puts the name back to "ann" in the store, and the next line does so in memory, so "Bo Kim"
    // in the second round comes from that round's answer.
    ASSERT_EQ(CAccountManager::GetInstance()->UpdateAccountData(Record()), 1);
    m_account->m_AccountData = Record();
    Json::Value served;
    // Starts from true, so the false checked below must have come from the served body.
    served["serviceFunction"]["usePrivateFolder"] = true;
    UserServiceInfo::GetInstance().Load(served);
    // A rule of kind "error" with status 200 serves as a way to replace the body of a successful
    // answer.
    s_server->Control("PUT", "/control/faults",
                      {{"rules", {{{"path", "/v1/users/me"}, {"kind", "error"}, {"status", 200}, {"body", c.body}}}}});
    std::unique_ptr<CServerManager> created(m_account->CreateServerManager());
    if (c.location < 0) {
      EXPECT_EQ(created, nullptr);
    } else {
      ASSERT_NE(created, nullptr);
      EXPECT_EQ(static_cast<KelmoDriveServerManager*>(created.get())->GetDefaultResourceLocation(), c.location);
    }
    // Name and service functions are taken in either case; no picture is fetched.
    EXPECT_FALSE(UserServiceInfo::GetInstance().UsePrivateFolder());
    CAccountDB file(CAccountDB::DefaultPath());
    std::optional<CAccountData> row = file.GetAccount(u"U100");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->m_strName, CString(u"Bo Kim"));
    EXPECT_TRUE(row->m_strPicture.IsEmpty());
    EXPECT_FALSE(file.GetProfilePicture("ann"));
    for (const json& request : Requests(1)) EXPECT_NE(request["path"], "/images/dot.png");
  }
}

TEST_F(KelmoDriveAccount, ClearingTheCookieEmptiesTheAccountTheClientAndTheRow) {
  // Set beforehand so that the empty region below is the work of ClearCookie; the client's cookie
  // was set in SetUp.
  m_account->m_pClient.load()->SetRegion(u"kr1");
  EXPECT_EQ(m_account->ClearCookie(), 1);
  EXPECT_TRUE(m_account->m_strCookie.IsEmpty());
  EXPECT_TRUE(m_account->m_pClient.load()->GetCookie().empty());
  EXPECT_TRUE(m_account->m_pClient.load()->GetRegion().IsEmpty());
  CAccountDB file(CAccountDB::DefaultPath());
  std::optional<CAccountData> row = file.GetAccount(u"U100");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->m_strCookie.IsEmpty());
  // The row itself stays, and its other fields with it; only the cookie is emptied.
  EXPECT_EQ(row->m_strEmail, CString(u"ann@corp.kelmo.test"));
}

TEST(KelmoDriveAccountName, TheEmailElseThePhoneWithItsCountryElseNothing) {
  // The email wins even when a phone number is present. Without it, 82 and 1012345678 give "(82)
  // 1012345678", and if either half is missing nothing is shown.
  struct Case {
    const char16_t *email, *country, *phone, *shown;
  } cases[] = {
      {u"ann@corp.kelmo.test", u"82", u"1012345678", u"ann@corp.kelmo.test"},
      {u"", u"82", u"1012345678", u"(82) 1012345678"},
      {u"", u"", u"1012345678", u""},
      {u"", u"82", u"", u""},
  };
  DriveTestServer();  // the product folder of the test's own
  for (const Case& c : cases) {
    CAccountData data;
    data.m_nType = CT_KELMODRIVE;
    data.m_strEmail = c.email;
    data.m_strCountryCode = c.country;
    data.m_strPhoneNumber = c.phone;
    Account account(data);
    EXPECT_EQ(account.GetDisplayName(), CString(c.shown)) << U8(c.shown);
  }
  // This test runs without the fixture, so it has to reset the account manager itself.
  AccountManagerDetails::ResetInstance();
}

}  // namespace
