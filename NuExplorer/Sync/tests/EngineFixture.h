// A folder sync manager with one account's tables and the parts of one pair
// ("A" below the test folder and "\My Drive\A" on an in-process server), for
// the tests of the engine's single-item operations. The pair is not
// registered unless a test adds it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeServerManager.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "NuExplorer/Sync/SyncVocabularyText.h"
#include "StateLog.h"
#include "SyncDataHome.h"
#include "SyncFsFixture.h"
#include "SyncTestSupport.h"

// Stands in for the application around the manager. Only RefreshSync11Setting leaves a trace: it
// appends its reason to notices under mutex, so a test that reads notices while sync work may run
// on another thread must take the same mutex.
class RecordingHost : public FolderSyncHost {
 public:
  std::int64_t GetServerTime() override { return 0; }
  void RefreshSync11Setting(const std::u16string& reason) override {
    std::lock_guard lock(mutex);
    notices.push_back(U8(reason));
  }
  void StopFolderSync(const OrbFileSystem::WinPath&, const OrbFileSystem::WinPath&, const std::u16string&) override {}
  HWND GetMainWindow() override { return nullptr; }
  std::mutex mutex;
  std::vector<std::string> notices;
};

// Builds real local files, an in-process server and a real database file around one manager. The
// processor gets the manager as a raw pointer, so a test must not use the processor once TearDown
// has reset the manager.
class EngineTest : public SyncFsTest {
 protected:
  void SetUp() override {
    SyncFsTest::SetUp();
    ASSERT_FALSE(DataHome().empty());
    // The last error lives outside the fixture, so a code left behind by an earlier test would
    // otherwise refine the first fail item of this one.
    GetLastSyncError() = LastSyncError{};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    account = std::string("e-") + info->name();
    // Turns each character other than a letter, digit or hyphen into a hyphen, so a test named A_b
    // gives the account e-A-b. The cast is needed because isalnum is undefined for negative char
    // values.
    for (char& c : account)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
    server->AddFolder(u"\\My Drive");
    server->AddFolder(u"\\My Drive\\A");
    MakeFolder("A");
    manager = std::make_unique<FolderSyncManager>(Win("folder_sync.db"), &host);
    manager->CreateSyncTables(account);
    manager->AttachSyncStatusObserver(states);
    folder1 = std::make_unique<LocalSyncFolderManager>(Win("A"), ExplorerLanguage::English);
    folder2 = std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, u"A",
                                                        ExplorerLanguage::English, server);
    processor = std::make_unique<SyncFolderProcessorBetweenLocalAndServer>(account, SyncType::Beta, server,
                                                                           manager.get());
  }
  // Ends the manager while host, which it was given by address, is still alive.
  void TearDown() override { manager.reset(); }

  // The path below the pair's local folder, and its server path.
  OrbFileSystem::WinPath Local(const std::string& relative) const { return Win("A/" + relative); }
  static std::u16string Server(const std::u16string& relative) { return u"\\My Drive\\A\\" + relative; }

  // Stores the current local attributes as the path's row.
  void StoreRow(const std::string& relative) {
    // A failed ASSERT returns from this helper alone; the calling test runs on without the row.
    ASSERT_TRUE(manager->UpdateSyncInformation(*folder1, *processor, Local(relative))) << relative;
  }
  bool HasRow(const std::string& relative) {
    return manager->GetDatabaseFileAttribute(Local(relative), *folder1, *folder2, *processor) != nullptr;
  }
  std::optional<SyncFailItem> FailItem(const std::string& relative) {
    return manager->FailList().Find(account, *folder1, Local(relative));
  }
  // An empty result means no item, so comparing it with a SyncResult fails instead of matching a
  // default reason.
  std::optional<SyncResult> FailReason(const std::string& relative) {
    const auto item = FailItem(relative);
    return item ? std::optional<SyncResult>(item->failReason) : std::nullopt;
  }

  std::string account;
  std::shared_ptr<FakeServerManager> server = std::make_shared<FakeServerManager>();
  RecordingHost host;
  std::shared_ptr<StateLog> states = std::make_shared<StateLog>();
  std::unique_ptr<FolderSyncManager> manager;
  std::unique_ptr<FileAttributesInterface> folder1, folder2;
  std::unique_ptr<SyncFolderProcessorBetweenLocalAndServer> processor;
};
