// The notices some notifications raise: which record shows which text and
// kind, the account's switches, and the unlock notice's rule of one per
// folder within ten seconds (on the fake clock).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuExplorer/Notify/MqttMessageHanlder.h"
#include "NuExplorer/Notify/tests/NotifyTestAccount.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/FakeClock.h"

namespace {

// The login id "me" does two jobs: SetUp obtains the settings under it, and a record whose ownerId
// is "me" counts as the user's own share.
class Account : public NotifyTestAccount {
 public:
  Account() { m_AccountData.m_strLoginId = u"me"; }
};

// Texts of the program: "<key>:%s".
class Texts : public UIProgramBridge {
 public:
  // Keeps the key in front of the placeholder, so an expected text proves both which string was
  // chosen and what was filled in: "noti_unlock_mes" gives "noti_unlock_mes:%s" and then
  // "noti_unlock_mes:a.txt".
  CString GetLocalString(const CStringA& key) override {
    return CString(Platform::Utf8ToUtf16(std::string(key.GetString()) + ":%s").c_str());
  }
  void NotifyLogin(const CAccountData&) override {}
  void SendAction(const CStringA&, const CString&) override {}
  void HandleWindowsDisplay(const CStringA&, bool) override {}
  void SetConditionalAccessPolicy(const CString&) override {}
  void ShowOnboardDialog() override {}
  void RefreshSync11Setting(const CStringA&) override {}
  void ShowMessageDlg(const CString&, const CString&, bool, int, int, std::function<void()>, std::function<void()>,
                      HWND) override {}
  void ShowTrayDialog() override {}
  void NotifyProxyAuthenticateFail() override {}
};

class Handler : public CMqttMessageHanlder {
 public:
  // Stopped here and not left to the base destructor: by then this class's overrides are gone, and
  // a virtual call from the worker could no longer reach them.
  ~Handler() override { StopWorker(); }
  void ClassifyEvent(NotiEvent&) override {}
  void OnSessionConnected() override {}
  void HandleEvent(NotiEvent&) override {}
  void OnSessionDropped(const int&) override {}
  void Unused() override {}
};

struct Shown {
  std::string text;
  int kind;
  std::string itemKey;
  std::string folder;
};

class NotifyToast : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock is installed before the handler is made, so no time the handler reads comes
    // from the real one.
    clock = &Platform::FakeClock::Install();
    handler = std::make_unique<Handler>();
    account.m_pDrive = new CDrive(nullptr);
    auto shared = std::make_shared<SharedFolderRootInfo>();
    // Records name the shared folder by this id alone. The map entry supplies the client path that
    // an unlock notice's folder begins with.
    shared->m_strRootId = u"SF";
    shared->m_strClientPath = u"\\Collaborative Drive\\Team";
    account.m_pDrive->m_RootInfoMap.Insert(shared->m_strClientPath, shared);
    settings = AccountSettingsMap::GetInstance().Obtain(u"me");
    ASSERT_NE(settings, nullptr);
    // The settings are the process's: a test before may have switched one off.
    settings->SetUploadNotify(1);
    settings->SetLockFileNotify(1);
    settings->SetRemindMeNotify(1);
    CAccountManager::GetInstance()->SetActiveAccount(&account);
    UIProgram::SetBridge(&texts);
    // Both hooks capture the fixture, so TearDown must take them out before it dies. The supported
    // flag is read at each call, which lets a test turn toasts off halfway.
    SetNotifyToastHooks({.toastsSupported = [this] { return supported; },
                         .showToast = [this](const CString& text, int kind, const CString& key, const CString& folder,
                                             bool once) {
                           EXPECT_FALSE(once);
                           shown.push_back({U8(text), kind, U8(key), U8(folder)});
                         }});
  }
  void TearDown() override {
    // The hooks, the bridge and the active account outlive a test but point into this fixture, so
    // each is cleared here. The handler is destroyed before the clock is uninstalled, so its
    // worker has stopped by then.
    SetNotifyToastHooks({});
    UIProgram::SetBridge(nullptr);
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    handler.reset();
    Platform::FakeClock::Uninstall();
  }
  static std::string U8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }
  // Folder id and item key are the same for each record, so two unlocks differ only in path and
  // name.
  static NotifyData Unlock(const char16_t* path, const char16_t* name) {
    NotifyData r;
    r.action = "file_unlock";
    r.folderId = u"SF";
    r.path = path;
    r.resourceName = name;
    r.resourceKey = u"K1";
    return r;
  }

  Platform::FakeClock* clock = nullptr;
  std::unique_ptr<Handler> handler;
  Account account;
  std::shared_ptr<SettingsFacade> settings;
  Texts texts;
  bool supported = true;
  std::vector<Shown> shown;
};

// One handler takes all the records and the list of notices keeps growing, so a count that stays
// the same means that the last record raised nothing.
TEST_F(NotifyToast, RecordsToNotices) {
  NotifyData folder;
  folder.action = "update";
  folder.resourceType = u"folder";
  folder.folderId = u"SF";
  folder.path = u"Plans/A very long folder name";
  folder.resourceKey = u"F1";
  handler->ShowNotifyToast(folder);
  ASSERT_EQ(shown.size(), 1u);
  // No resourceName is set, so the name is the last part of the path. It is cut after 12
  // characters, the space after "long" included, and then gets three dots.
  EXPECT_EQ(shown[0].text, "IDS_FOLDER_CHANGE_TIPE:A very long ...");
  EXPECT_EQ(shown[0].kind, 4);
  EXPECT_EQ(shown[0].itemKey, "F1");
  EXPECT_EQ(shown[0].folder, "");

  // A folder of the user's own drive raises nothing.
  NotifyData own = folder;
  own.folderId.clear();
  handler->ShowNotifyToast(own);
  EXPECT_EQ(shown.size(), 1u);

  handler->ShowNotifyToast(Unlock(u"Plans/a.txt", u"a.txt"));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].text, "noti_unlock_mes:a.txt");
  EXPECT_EQ(shown[1].kind, 3);
  // The shared folder's client path plus the record's path without its file name: "\Collaborative
  // Drive\Team" and "Plans/a.txt" give this, with the slash turned into a backslash.
  EXPECT_EQ(shown[1].folder, "\\Collaborative Drive\\Team\\Plans");

  NotifyData member;
  member.action = "add_shared";
  member.ownerId = u"someone";
  // At exactly 12 characters this name is shown uncut. Its "%s" must come out as it stands;
  // formatting the finished text a second time would look for an argument that isn't there.
  member.resourceName = u"Shared 100%s";
  member.resourceKey = u"S1";
  handler->ShowNotifyToast(member);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].text, "noti_member_mes:Shared 100%s") << "the name is no format";
  EXPECT_EQ(shown[2].kind, 2);
  member.ownerId = u"me";
  handler->ShowNotifyToast(member);
  EXPECT_EQ(shown.size(), 3u) << "the user's own share";

  // Switched off in the account's settings, or no toasts on the desktop.
  settings->SetRemindMeNotify(0);
  // The owner is somebody else again, so the missing notice is due to the switch and not to the
  // rule about own shares.
  member.ownerId = u"someone";
  handler->ShowNotifyToast(member);
  EXPECT_EQ(shown.size(), 3u);
  supported = false;
  handler->ShowNotifyToast(folder);
  EXPECT_EQ(shown.size(), 3u);
}

TEST_F(NotifyToast, OneUnlockNoticePerFolderWithinTenSeconds) {
  struct Step {
    // Counted from the step before, so the five records come at 0, 5, 11, 12 and 13 seconds.
    ULONGLONG advanceMs;
    const char16_t* path;
    bool shown;
  } steps[] = {
      {0, u"Plans/a.txt", true},
      {5000, u"Plans/b.txt", false},   // same folder, 5 s later
      {6000, u"Plans/c.txt", true},    // 11 s after the first
      {1000, u"Other/d.txt", true},    // another folder
      {1000, u"Other/e.txt", false},
  };
  size_t expected = 0;
  for (const Step& step : steps) {
    clock->Advance(step.advanceMs);
    // The notice for c.txt comes 11 s after a.txt's but only 6 s after the suppressed b.txt, so a
    // suppressed notice must not start the ten seconds again. Each folder has its own limit:
    // "Other" gets its notice 1 s after one for "Plans".
    handler->ShowNotifyToast(Unlock(step.path, u"x"));
    if (step.shown) ++expected;
    EXPECT_EQ(shown.size(), expected) << Platform::Utf16ToUtf8(step.path);
  }
}

}  // namespace
