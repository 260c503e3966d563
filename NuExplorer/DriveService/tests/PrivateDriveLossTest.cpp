// The private drive taken away while the client runs: a real reply of the
// test server's drive API reaches the checks, and the active account's
// drive, made as the sign-in makes it (without a mount), forgets what its
// root listed.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"

namespace {

using tstest::json;

constexpr char kGone[] = "Access is denied: My Drive is not available.";

class Account : public CAccount {
 public:
  using CAccount::CAccount;
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(11); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return true; }
  CServerManager* CreateServerManager() override { return nullptr; }
};

class PrivateDriveLoss : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    s_server->Seed(json::parse(R"({"myDrive":[]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    Json::Value info;
    info["serviceFunction"]["usePrivateFolder"] = true;
    UserServiceInfo::GetInstance().Load(info);
  }
  void TearDown() override {
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    s_server->Control("DELETE", "/control/faults");
  }

  // An account whose drive, over a manager of the client, has listed "\":
  // the root's node data and its children "My Drive" and "Shared".
  std::unique_ptr<Account> SignedIn(const char16_t* key) {
    CAccountData data;
    data.m_strUniqueKey = key;
    data.m_nType = CT_KELMODRIVE;
    auto account = std::make_unique<Account>(data);
    auto* drive = new CDrive(new TestManager(account.get(), &m_client, "000000000401"));
    drive->m_pAccount = account.get();
    drive->m_dwDriveKind = kDriveKindKelmo;
    drive->InitializeRootNode();
    CNode* root = drive->m_pRootNode;
    CResourceObject record;
    record.isFolder = 1;
    root->SetNodeData(&record);
    // The server's listing gives way to the test's: its nodes are parked
    // for the drive to delete.
    if (CObList* listed = root->m_pList) {
      OrbCommon::CLockGuard parked(drive->m_DeletedNodeList.Lock());
      for (POSITION at = listed->GetHeadPosition(); at;) {
        auto* child = static_cast<CNode*>(listed->GetNext(at));
        drive->m_NodeMap.RemoveKey(child->m_ClientPath);
        drive->m_DeletedNodeList.Add(child);
      }
      delete listed;
    }
    root->m_pList = new CObList;
    for (const char16_t* path : {u"\\My Drive", u"\\Shared"}) {
      CNode* child = new CNode(path, drive);
      child->m_Type = NT_FOLDER;
      drive->m_NodeMap.SetAt(path, child);
      root->m_pList->AddTail(child);
    }
    account->m_pDrive = drive;
    return account;
  }
  static bool Listed(CAccount& account) {
    CNode* root = account.GetDrive()->m_NodeMap.Lookup(CString(u"\\"));
    return root && root->IsExplored() && root->m_pList->GetCount() == 2 && root->m_pNodeData;
  }
  // One request of the manager that the server answers with the error.
  void Answer(KelmoDriveServerManager& manager, const std::string& description) {
    s_server->Control("PUT", "/control/faults",
                      {{"rules",
                        {{{"path", "/v1/users/me/quota"},
                          {"kind", "error"},
                          {"status", 403},
                          {"code", "ACCESS_DENIED"},
                          {"description", description}}}}});
    DriveRequest request;
    ASSERT_TRUE(manager.OpenRequest(request, NuUtility::KelmoDriveServerMode::GetInstance().GetQuotaUrl()));
    ASSERT_TRUE(request.Send());
    EXPECT_FALSE(KelmoDriveServerManager::CheckNewApiResultPassed(request.Result(), "KelmoDriveServerManager::GetQuota",
                                                                   __FILE__, __LINE__));
    EXPECT_EQ(GetServerLastError(), 4023u);
  }

  static inline tstest::TestServer* s_server = nullptr;
  CKelmoDriveClient m_client;
};

TEST_F(PrivateDriveLoss, TheActiveAccountsRootForgetsItsListingOnlyForTheLostDrivesDescription) {
  struct Case {
    const char* description;
    bool released;
  } cases[] = {{"Access is denied.", false}, {kGone, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::unique_ptr<Account> active = SignedIn(u"U1");
    std::unique_ptr<Account> other = SignedIn(u"U2");
    CAccountManager::GetInstance()->SetActiveAccount(active.get());
    ASSERT_TRUE(Listed(*active));
    Answer(*static_cast<KelmoDriveServerManager*>(active->GetDrive()->m_pServerManager), c.description);

    CNode* root = active->GetDrive()->m_NodeMap.Lookup(CString(u"\\"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, active->GetDrive()->m_pRootNode);
    EXPECT_EQ(root->IsExplored(), !c.released);
    EXPECT_EQ(root->m_pNodeData == nullptr, c.released);
    EXPECT_EQ(UserServiceInfo::GetInstance().UsePrivateFolder(), !c.released);
    // The children stay known by path; only the root's listing is gone.
    EXPECT_NE(active->GetDrive()->m_NodeMap.Lookup(CString(u"\\My Drive")), nullptr);
    // Another account's drive is no concern of the reaction.
    EXPECT_TRUE(Listed(*other));
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  }
}

TEST_F(PrivateDriveLoss, WithoutAnActiveAccountOrItsDriveOnlyTheFlagGoes) {
  std::unique_ptr<Account> account = SignedIn(u"U3");
  auto* manager = static_cast<KelmoDriveServerManager*>(account->GetDrive()->m_pServerManager);
  Answer(*manager, kGone);
  EXPECT_FALSE(UserServiceInfo::GetInstance().UsePrivateFolder());
  EXPECT_TRUE(Listed(*account));

  Account driveless{CAccountData()};
  CAccountManager::GetInstance()->SetActiveAccount(&driveless);
  Answer(*manager, kGone);
  EXPECT_TRUE(Listed(*account));
}

}  // namespace
