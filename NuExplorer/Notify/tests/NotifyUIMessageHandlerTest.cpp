// The user-interface side of a notification against the sync pairs of a
// real sync database: which changes make the program reload its sync
// settings, and how often.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/Notify/DriveNotifyDispatch.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyUIMessageHandler.h"
#include "NuExplorer/Notify/tests/NotifyTestAccount.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/TempDir.h"

namespace {

class Account : public NotifyTestAccount {
 public:
  Account() { m_AccountData.m_strLoginId = u"u1"; }
};

// Pairs of account "u1": "\My Drive\Docs\A" and "\My Drive\Docs\B" switched
// on, "\My Drive\Off" switched off, "\Collaborative Drive\Team\C" on; and
// one pair of another account, "\My Drive\Theirs".
class NotifyUIHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.Path().empty());
    std::string main = folder.File("main.db");
    sync = std::make_unique<FolderSyncManager>(WinPath(u"C:" + Native(main)), nullptr);
    struct Pair {
      const char* account;
      const char16_t* local;
      const char16_t* server;
      bool on;
    } pairs[] = {
        {"u1", u"C:\\sync\\A", u"\\My Drive\\Docs\\A", true},
        {"u1", u"C:\\sync\\B", u"\\My Drive\\Docs\\B", true},
        {"u1", u"C:\\sync\\Off", u"\\My Drive\\Off", false},
        {"u1", u"C:\\sync\\C", u"\\Collaborative Drive\\Team\\C", true},
        {"u2", u"C:\\sync\\T", u"\\My Drive\\Theirs", true},
    };
    for (const Pair& p : pairs) ASSERT_TRUE(sync->SaveSyncInfo(p.account, WinPath(p.local), WinPath(p.server), p.on));
    SetNotifyUIHooks({
        .syncPairs = [this](const std::string& account) { return sync->GetSyncInformation(account); },
        .refreshSync11Setting = [this] { ++refreshes; },
    });
    CAccountManager::GetInstance()->SetActiveAccount(&account);
  }
  void TearDown() override {
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    SetNotifyUIHooks({});
  }
  static std::u16string Native(const std::string& path) {
    std::u16string out = Platform::Utf8ToUtf16(path);
    for (char16_t& c : out)
      if (c == u'/') c = u'\\';
    return out;
  }
  // Refreshes asked for by the record's handler; -1 when it gets none.
  int Handle(const char* action, const char16_t* path, const char16_t* source = u"") {
    NotifyData r;
    r.action = action;
    r.path = path;
    r.sourcePath = source;
    std::unique_ptr<NotifyUIMessageHandler> handler = CreateNotifyUIMessageHandler(&r);
    if (!handler) return -1;
    const int before = refreshes;
    const bool asked = handler->HandleNotifyMessage(r);
    EXPECT_EQ(asked, refreshes > before) << action;
    return refreshes - before;
  }

  testsupport::TempDir folder{"kd-notify-ui"};
  std::unique_ptr<FolderSyncManager> sync;
  Account account;
  int refreshes = 0;
};

TEST_F(NotifyUIHandlers, RefreshesForTheFoldersOfActivePairs) {
  struct Case {
    const char* action;
    const char16_t* path;
    const char16_t* source;
    int refreshes;  // -1: no handler
  } cases[] = {
      {"change_auth", u"docs/a", u"", 1},             // another letter case
      {"change_auth", u"Off", u"", 0},                // switched off
      {"change_auth", u"Theirs", u"", 0},             // another account's pair
      {"cancel_shared", u"Docs/B", u"", 1},
      {"update", u"Docs", u"", 1},                    // two pairs below, one refresh
      {"update", u"Docs/A", u"", 0},                  // the pair's own folder
      {"update", u"", u"", 0},
      {"update_public_group", u"", u"", 1},           // a pair below the shared-drive root
      {"update_public_group", u"x", u"\\Collaborative Drive\\Team\\c", 1},
      {"update_public_group", u"x", u"\\Collaborative Drive\\Team", 0},
      {"resource_sync", u"Docs/A", u"", 1},
      {"resource_sync", u"Docs/A/x", u"", 0},
      {"rename", u"Docs/A", u"", -1},
      {"Change_Auth", u"Docs/A", u"", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Handle(c.action, c.path, c.source), c.refreshes)
        << c.action << " " << Platform::Utf16ToUtf8(c.path) << " " << Platform::Utf16ToUtf8(c.source);
  EXPECT_EQ(CreateNotifyUIMessageHandler(nullptr), nullptr);
}

TEST_F(NotifyUIHandlers, NoActiveAccountOrNoPairsAsksNothing) {
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  EXPECT_EQ(Handle("change_auth", u"\\My Drive\\Docs\\A"), 0);
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  account.m_AccountData.m_strLoginId = u"nobody";
  EXPECT_EQ(Handle("update_public_group", u""), 0);
}

TEST_F(NotifyUIHandlers, AChangeOfThisClientStillReachesTheProgram) {
  // A drive whose manager id is empty ignores a record with an empty key.
  account.m_pDrive = new CDrive(nullptr);
  account.m_pDrive->m_dwDriveKind = 0xABCD0520;
  NotifyData r;
  r.action = "change_auth";
  r.path = u"Docs/A";
  DriveDoNotify(*account.m_pDrive, r);
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
