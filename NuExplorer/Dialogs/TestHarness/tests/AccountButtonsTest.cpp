// The feature tester's account buttons against the test server: a signed-in
// company-drive account (the server's session) whose drive is seeded, and a
// consumer-storage account for the personal-storage buttons.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/TestHarness/tests/HarnessServer.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/QUILLET/QuilletAccount.h"
#include "NuExplorer/QUILLET/QuilletClient.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuCommon/ServerModeInfo.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tstest::json;

// A company-drive account signed in with the server's session cookie; its
// drive talks to the drive API.
class DriveAccount : public MainWindowTestAccount {
 public:
  DriveAccount() : MainWindowTestAccount(u"key-85", u"ann") {
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_pDrive = new CDrive(new KelmoDriveServerManager(nullptr, &m_client, "0000000085A1"));
    m_pDrive->m_strDriveLetter = u"M:";
  }

 private:
  CKelmoDriveClient m_client;
};

// A consumer-storage account with the storage service's session; its
// manager reads the user at once.
class StorageAccount : public CQuilletAccount {
 public:
  StorageAccount() : CQuilletAccount(CAccountData()) {
    SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
    m_pDrive = new CDrive(new CQuilletServerManager(this, "0000000085A2", ServiceTypeMount));
    m_pDrive->m_dwDriveKind = kDriveKindQuillet;
    m_pDrive->m_strMountingPoint = u"W:";
  }
  int WriteAccountData() override { return 1; }
};

class AccountButtons : public HarnessServerTest {
 protected:
  // The storage service's hosts are read once a process: this suite's
  // server is made the process's first reading of them (its file is the
  // first of the program).
  static void SetUpTestSuite() {
    HarnessServerTest::SetUpTestSuite();
    testsupport::TempDir folder("kd-vesper-hosts");
    ::setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    ResetProcessState();
    WriteStorageHosts();
    (void)CServerModeInfo::GetInstance();
    ResetProcessState();
  }
  static std::string StorageWebHost() { return "service.quillet.localhost:" + std::to_string(s_server->StoragePort()); }
  static void WriteStorageHosts() {
    WriteIni(u"HOSTS", u"QUILLET_WEB", U16(StorageWebHost()).c_str());
    WriteIni(u"HOSTS", u"QUILLET_API",
             U16("api.quillet.localhost:" + std::to_string(s_server->StorageFilesPort())).c_str());
  }
  void SetUp() override {
    HarnessServerTest::SetUp();
    WriteIni(u"HOSTS", u"TK_API", U16("api.kelmo.localhost:" + std::to_string(s_server->ApiPort())).c_str());
    WriteIni(u"HOSTS", u"TK_AUTH", U16("auth.kelmo.localhost:" + std::to_string(s_server->ApiPort())).c_str());
    WriteStorageHosts();
    fs::create_directories(m_root / "D" / "CLOUD_TEST" / "FileBySize");
    Platform::SetDriveMountFolder(u'D', U16((m_root / "D").string()));
  }
  void TearDown() override {
    CAccountManager::GetInstance()->ClearAccounts();
    Platform::SetDriveMountFolder(u'D', u"");
    HarnessServerTest::TearDown();
  }
  static void SignIn(CAccount* account) {
    CAccountManager* manager = CAccountManager::GetInstance();
    manager->AddAccount(account);
    manager->SetActiveAccount(account);
  }
  // Seeds the storage service; answers its path to key map.
  static json SeedStorage(const json& items) {
    return s_server->Control("POST", "/control/storage/seed", {{"cookie", "QSES=quillet"}, {"items", items}});
  }
  static StorageAccount* SignInToStorage() {
    EXPECT_EQ(CServerModeInfo::GetInstance().provider->webHost, CString(U16(StorageWebHost()).c_str()))
        << "the storage hosts were read before this suite started";
    auto* account = new StorageAccount;
    SignIn(account);
    return account;
  }
  void ClickAll(std::initializer_list<UINT> ids) {
    Open([ids](Tester& d) {
      for (UINT id : ids) Click(d, id);
    });
  }
};

// The company drive of the buttons' fixed paths.
const char* kDriveSeed = R"json({"myDrive":[
    {"name":"Upload","children":[]},
    {"name":"A","children":[{"name":"abc.txt","content":"abc of the drive"}]},
    {"name":"VesperTest","children":[{"name":"OfficeTest","children":[{"name":"Test.xlsx","size":5000}]},
                                     {"name":"ABCD","children":[{"name":"Test.xlsx","size":10}]}]},
    {"name":"사진A","children":[{"name":"Image0002.jpg","size":40000}]}],
  "sharedFolders":[
    {"name":"공유","sharedFolderId":"sf-1","permissionType":"WRITE","children":[{"name":"A","children":[{"name":"456.txt","size":3}]}]},
    {"name":"공유 (1)","sharedFolderId":"sf-2","permissionType":"WRITE","children":[{"name":"A","children":[{"name":"123.txt","size":3}]}]},
    {"name":"VesperTest","sharedFolderId":"sf-3","permissionType":"WRITE",
     "children":[{"name":"ABCD","children":[{"name":"Test.xlsx","size":10}]}]}]})json";

// The drive API's logged requests of a method whose path holds the text.
json Matching(const json& log, const std::string& method, const std::string& part) {
  json found = json::array();
  for (const json& entry : log)
    if (entry["method"] == method && entry["path"].get<std::string>().find(part) != std::string::npos)
      found.push_back(entry);
  return found;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(AccountButtons, TransferButtonsSendTheirRequestsAndMoveTheBytes) {
  const fs::path local = m_root / "D" / "CLOUD_TEST";
  std::ofstream(local / "FileBySize" / "TEST_4GB_OVER.dat") << "the upload's body";
  SignIn(new DriveAccount);
  struct Case {
    UINT id;
    const char* method;
    const char* part;  // of the request path
    std::size_t count;
    const char* range;  // the Range header of each, when given
    std::function<void()> check;
  } cases[] = {
      {CVesperDlg::kTest06Id, "PUT", "/upload", 1, nullptr,
       [&] {
         EXPECT_EQ(s_server->ControlRaw("GET", "/control/file?path=/my/Upload/TEST_4GB_OVER.dat", "").body,
                   "the upload's body");
       }},
      {CVesperDlg::kTest07Id, "GET", "/download/", 1, nullptr,
       [&] { EXPECT_EQ(ReadFile(local / "abc.txt"), "abc of the drive"); }},
      {CVesperDlg::kTest08Id, "POST", "/copy", 1, nullptr,
       [&] {
         EXPECT_EQ(s_server->ControlRaw("GET", "/control/file?path=/my/VesperTest/OfficeTest/Test2.xlsx", "").body,
                   tstest::PatternBytes(5000));
       }},
      {CVesperDlg::kTest20Id, "GET", "/download/", 100, "bytes=0-32768", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    s_server->Seed(json::parse(kDriveSeed));  // an empty request log
    ClickAll({c.id});
    // Each request was answered before its button returned.
    const json found = Matching(s_server->Control("GET", "/control/requests"), c.method, c.part);
    EXPECT_EQ(found.size(), c.count) << found.dump();
    for (const json& entry : found) {
      EXPECT_LT(entry["status"].get<int>(), 300);
      if (c.range) EXPECT_EQ(entry["headers"].value("Range", ""), c.range);
    }
    c.check();
  }
}

TEST_F(AccountButtons, PathsAreTurnedIntoIdsAndBackAndTheShareIsListed) {
  const std::map<std::string, std::string> ids = s_server->Seed(json::parse(kDriveSeed));
  SignIn(new DriveAccount);
  ClickAll({CVesperDlg::kTest18Id});
  const json log = s_server->Control("GET", "/control/requests");
  // Each path found is asked back at its own resource location; the message
  // room's path, which the drive does not hold, is not.
  std::vector<std::string> askedBack;
  for (const json& entry : Matching(log, "GET", "/path-hierarchy")) {
    const std::string path = entry["path"];
    askedBack.push_back(path.substr(0, path.find("/v1/")));
  }
  EXPECT_EQ(askedBack, (std::vector<std::string>{"/rl/7", "/rl/8", "/rl/9", "/rl/10"}));
  // An id's text may itself end with "/": an empty one leaves "files/".
  for (const json& entry : log) {
    const std::string path = entry["path"];
    EXPECT_FALSE(path.size() >= 7 && path.compare(path.size() - 7, 7, "/files/") == 0) << "a request without an id: " << path;
  }
  // Then the share's own record.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["path"], "/rl/8/v1/files/" + ids.at("/sf/공유")) << log.back().dump();
}

TEST_F(AccountButtons, FavouritesAreSetOnTheThousandFilesInOrder) {
  json items = json::array();
  std::vector<std::string> order;
  for (int i = 500; i <= 999; ++i)
    for (const char* folder : {"B", "D"}) {
      char name[64];
      std::snprintf(name, sizeof name, "/FavoriteTest/%s/File%04d.txt", folder, i);
      items.push_back({{"path", name}, {"size", 1}});
      order.push_back(name);
    }
  const json keys = SeedStorage(items);
  SignInToStorage();
  ClickAll({CVesperDlg::kTest19Id});
  std::vector<std::string> marked;
  for (const json& entry : s_server->Control("GET", "/control/storage/requests")) {
    if (entry["path"] != "/service/file/update") continue;
    const std::string query = entry["query"];
    EXPECT_NE(query.find("&protected=true"), std::string::npos) << query;
    marked.push_back(query.substr(query.find('=') + 1, query.find('&') - query.find('=') - 1));
  }
  std::vector<std::string> expected;
  for (const std::string& path : order) expected.push_back(keys.at(path));
  EXPECT_EQ(marked, expected);
}

TEST_F(AccountButtons, PersonalAndSharedPathsAreResolvedByTheStorageService) {
  SeedStorage(json::array({{{"path", "/F1/F2/F3/F4/F5/F6/F7/F8/F9/F10/F11/F12/한글/.svn"}, {"type", "folder"}},
                           {{"path", "/F1/F2/F3/F4/F5/F6/F7/F8/F9/F10/F11/F12/F13/한글/head"}, {"size", 4}}}));
  SignInToStorage();
  s_server->Control("DELETE", "/control/storage/requests");
  ClickAll({CVesperDlg::kTest01Id});
  std::size_t sharedLists = 0, headFolder = 0;
  for (const json& entry : s_server->Control("GET", "/control/storage/requests")) {
    sharedLists += entry["path"] == "/service/shared/list";
    // The personal root and the relative path joined by "\": the folder of
    // "head" is asked for as the service names it.
    headFolder += entry["path"] == "/file/convert.api" &&
                  entry["query"].get<std::string>().find(
                      "path=%2FF1%2FF2%2FF3%2FF4%2FF5%2FF6%2FF7%2FF8%2FF9%2FF10%2FF11%2FF12%2FF13%2F%ED%95%9C%EA%B8%80%2F") !=
                      std::string::npos;
  }
  EXPECT_GE(sharedLists, 1u) << "the shared-with-me paths were not looked up";
  EXPECT_EQ(headFolder, 1u);
}

TEST_F(AccountButtons, WithoutAnAccountOrOfAnotherKindTheButtonsSendNothing) {
  s_server->Seed(json::parse(kDriveSeed));
  SeedStorage(json::array());
  const std::initializer_list<UINT> all = {CVesperDlg::kTest01Id, CVesperDlg::kTest06Id, CVesperDlg::kTest07Id,
                                           CVesperDlg::kTest08Id, CVesperDlg::kTest18Id, CVesperDlg::kTest19Id,
                                           CVesperDlg::kTest20Id};
  ClickAll(all);
  EXPECT_EQ(s_server->Control("GET", "/control/requests").size(), 0u);
  EXPECT_EQ(s_server->Control("GET", "/control/storage/requests").size(), 0u);
  // The personal-storage buttons on a company drive.
  SignIn(new DriveAccount);
  s_server->Control("DELETE", "/control/requests");
  ClickAll({CVesperDlg::kTest01Id, CVesperDlg::kTest19Id});
  EXPECT_EQ(s_server->Control("GET", "/control/storage/requests").size(), 0u);
  // The company-drive button on a personal storage.
  CAccountManager::GetInstance()->ClearAccounts();
  SignInToStorage();
  s_server->Control("DELETE", "/control/storage/requests");
  ClickAll({CVesperDlg::kTest18Id});
  EXPECT_EQ(s_server->Control("GET", "/control/storage/requests").size(), 0u);
  EXPECT_EQ(s_server->Control("GET", "/control/requests").size(), 0u);
}

}  // namespace
