// The drive side of a notification on a consumer-storage drive, over the
// storage manager and the test server's storage service: the handlers reach
// the manager only through the server-manager interface, and what only the
// company drive has (its shared-folder query) does nothing there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/tests/DriveNodes.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"
#include "NuExplorer/Notify/tests/MountRecords.h"
#include "NuExplorer/Notify/tests/NotifyTestAccount.h"
#include "NuExplorer/QUILLET/QuilletAccount.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/Profile.h"

namespace {

using tstest::json;

using Account = NotifyTestAccount;

// The active account's consumer-storage drive with "\My Drive" and
// "\My Drive\Docs" explored; the storage holds Docs/a.txt and Docs/b.txt.
class ConsumerStorageDispatch : public ::testing::Test {
 protected:
  // This runs once, before the suite's first test. A failed ASSERT_TRUE leaves the function at
  // once, so the mode info below is not asked for when a host entry could not be written.
  static void SetUpTestSuite() {
    server = &DriveTestServer();
    // The port is known only at run time, so the host text is put together here; a port of 8080
    // would give "service.quillet.localhost:8080".
    const CString web(("service.quillet.localhost:" + std::to_string(server->StoragePort())).c_str());
    const CString api(("api.quillet.localhost:" + std::to_string(server->StorageFilesPort())).c_str());
    // Both HOSTS entries are written before CServerModeInfo::GetInstance() is called below. Keep
    // that order, so that the test server's addresses are in the INI by then.
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_WEB", web));
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_API", api));
    (void)CServerModeInfo::GetInstance();
  }
  void SetUp() override {
    // The seed's answer maps each path to its key, and Key() reads it. An item a test wants to
    // name by key must therefore be in this list.
    keys = server->Control("POST", "/control/storage/seed",
                           json{{"cookie", "QSES=quillet"},
                                {"items", json::array({{{"path", "/Docs"}, {"type", "folder"}},
                                                       {{"path", "/Docs/a.txt"}, {"size", 1}},
                                                       {{"path", "/Docs/b.txt"}, {"size", 2}}})}});
    storage = std::make_unique<CQuilletAccount>(CAccountData());
    storage->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
    // The manager gets a bare pointer to the storage account, so `storage` has to live longer than
    // the manager.
    manager = new CQuilletServerManager(storage.get(), "00000000ABCD", ServiceTypeMount);
    drive = new CDrive(manager);
    drive->m_dwDriveKind = kDriveKindQuillet;
    account.m_pDrive = drive;
    CAccountManager::GetInstance()->SetActiveAccount(&account);
    AddNode(*drive, u"\\", u"", NT_ROOT, true);
    AddNode(*drive, u"\\My Drive", u"", NT_FOLDER, true);
    docs = AddNode(*drive, u"\\My Drive\\Docs", Key("/Docs"), NT_FOLDER, true);
    // The request log is emptied last, so that StorageRequests() counts from the test's own first
    // step and nothing done in the setup shows up in it.
    server->ControlRaw("DELETE", "/control/storage/requests", "");
  }
  void TearDown() override {
    // The account stops being the active one before its drive is deleted, so that nobody reaches
    // the deleted drive through the account manager.
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    // The manager goes with the drive, before the storage account it listens to.
    account.DeleteDrive();
  }
  // A path that was not seeded has a null entry here, and get<std::string>() throws on it, so a
  // mistyped path ends the test instead of giving an empty key.
  CString Key(const std::string& path) { return CString(keys[path].get<std::string>().c_str()); }
  size_t StorageRequests() { return server->Control("GET", "/control/storage/requests").size(); }
  // The handler is a temporary that lives to the end of the statement, and it runs on the test's
  // own thread, so the checks can follow directly.
  void Run(const NotifyData& record) {
    CreateNotifyMountMessageHandler(record, drive->m_pServerManager)->HandleNotifyMessage(record);
  }

  static tstest::TestServer* server;
  json keys;
  std::unique_ptr<CQuilletAccount> storage;
  Account account;
  CQuilletServerManager* manager = nullptr;  // the drive's
  CDrive* drive = nullptr;                   // the account's
  CNode* docs = nullptr;
};

tstest::TestServer* ConsumerStorageDispatch::server = nullptr;

// The setup makes no node for b.txt, so the handler has to ask the storage for it before there is
// anything to mark.
TEST_F(ConsumerStorageDispatch, AFileLockListsTheItemThroughTheStorageManager) {
  Run(Record("file_lock", u"Docs/b.txt"));
  CNode* node = drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\b.txt");
  ASSERT_NE(node, nullptr) << "listed and made";
  // A cast of null data gives null as well, so this checks both that the node has data and that
  // the data is of the storage's kind.
  EXPECT_NE(dynamic_cast<CQuilletNodeData*>(node->m_pNodeData), nullptr);
  EXPECT_GT(StorageRequests(), 0u);
}

// Record() takes the new path first and the old one second. The old path, gone.txt, was neither
// seeded nor given a node, so there is no old node to copy and the new path has to be listed.
TEST_F(ConsumerStorageDispatch, AMoveKeepsTheMovedKeyAndListsTheNewPath) {
  NotifyData r = Record("move", u"Docs/b.txt", u"Docs/gone.txt");
  const CString key = Key("/Docs/b.txt");
  r.moveResourceKey = std::u16string(key.GetString(), key.GetLength());
  Run(r);
  // A request to /file/convert.api would mean that the key was looked up from the path although
  // the record brought it.
  for (const json& request : server->Control("GET", "/control/storage/requests"))
    EXPECT_NE(request.value("path", ""), "/file/convert.api") << "the notice's key is the item's";
  CNode* moved = drive->m_NodeMap.Lookup(u"\\My Drive\\Docs\\b.txt");
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(dynamic_cast<CQuilletNodeData*>(moved->m_pNodeData), nullptr);
  // The old path had no node, so the folder gets the addition and no RT_DELETE beside it.
  EXPECT_EQ(Refreshes(docs), (std::vector<int>{RT_ADD}));
}

TEST_F(ConsumerStorageDispatch, ASharedFolderOfAnotherUserAsksNothing) {
  NotifyData r = Record("add_shared", u"Team/");
  // The user and the owner differ, which makes this a folder shared by somebody else.
  r.userIdNo = u"u1";
  r.ownerId = u"u2";
  // The parent is taken from the record's own path, and its node is made explored, so a refresh
  // would have a place to land and the empty list below means something.
  const CString parent = OrbCommon::GetParentPath(r.GetCollaborativeDrivePath(), u"\\");
  CNode* parentNode = AddNode(*drive, parent, u"", NT_FOLDER, true);
  Run(r);
  EXPECT_EQ(StorageRequests(), 0u);
  EXPECT_TRUE(Refreshes(parentNode).empty());
}

}  // namespace
