// The deletion of a stored account whose drive is a real FUSE mount of the
// test server's drive: the sign-in window unmounts it before the account is
// signed out; the account-settings window leaves the mount alone.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>

#include "controls/OrbTheme.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/Accounts/AccountInfoDlg.h"
#include "NuExplorer/Dialogs/Accounts/LoginDlg.h"
#include "NuExplorer/Dialogs/tests/HostedDialogFixture.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;

// Whether the folder is a mount point now (the process's mount table).
bool IsMountPoint(const std::string& folder) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    // The fifth field is the mount point.
    std::size_t at = 0;
    // mountinfo separates its fields with single spaces, so four finds stop on the space before
    // the fifth field. In "36 35 98:0 / /mnt rw" they stop at 2, 5, 10 and 12, and the mount point
    // starts at 13. A line with fewer fields ends the search at npos and is skipped.
    for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    if (at == std::string::npos) continue;
    const std::size_t end = line.find(' ', at + 1);
    if (line.substr(at + 1, end - at - 1) == folder) return true;
  }
  return false;
}

// A stored company-drive account whose drive the test mounts on W: for
// real; its sign-out notes whether that drive was still mounted then.
class MountedAccount : public CAccount {
 public:
  MountedAccount(CKelmoDriveClient* client, const CString& loginId, std::string mountFolder)
      : CAccount(Data(loginId)), m_mountFolder(std::move(mountFolder)) {
    m_pDrive = new CDrive(new TestManager(this, client, "000000000501"));
    m_pDrive->m_pAccount = this;
  }
  static CAccountData Data(const CString& loginId) {
    CAccountData data;
    // The key is built from the login ID, "ann" giving "key-ann", so accounts with different IDs
    // get different keys.
    data.m_strUniqueKey = u"key-" + loginId;
    data.m_nType = 50;
    data.m_strLoginId = loginId;
    data.m_strDriveLetter = u"W:";
    return data;
  }
  // Kind, label and root node are set before the mount is tried. The status 2 is written here, and
  // only after the drive reports itself mounted, so a later 0 or 2 tells whether the deletion
  // touched it.
  bool Mount() {
    m_pDrive->m_dwDriveKind = kDriveKindKelmo;
    m_pDrive->m_strVolumeLabel = u"Kelmo Drive";
    m_pDrive->InitializeRootNode();
    m_pDrive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    if (!m_pDrive->m_bMounted) return false;
    m_nMountStatus = 2;
    return true;
  }
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(11); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  // Reads the mount table at the moment of the call, since a look after the deletion could not
  // tell which of unmount and sign-out came first. The lock is there because the test reads the
  // results from its own thread.
  int Logout(int deleteData, int, LogoutParameter*) override {
    std::lock_guard lock(m_lock);
    ++m_logouts;
    m_deleteData = deleteData;
    m_mountedAtLogout = IsMountPoint(m_mountFolder);
    return 1;
  }
  bool HasClient() override { return true; }
  CServerManager* CreateServerManager() override { return nullptr; }
  int Logouts() {
    std::lock_guard lock(m_lock);
    return m_logouts;
  }
  bool MountedAtLogout() {
    std::lock_guard lock(m_lock);
    return m_mountedAtLogout;
  }

 private:
  std::string m_mountFolder;
  std::mutex m_lock;
  int m_logouts = 0;
  int m_deleteData = -1;
  bool m_mountedAtLogout = false;
};

class AccountDeletionOnMountTest : public atest::MainWindowTest {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    std::string reason;
    if (!Platform::Cbfs::IsFuseUsable(&reason)) {
      // Where privileged tests are required, a missing FUSE is a failure, so the suite cannot pass
      // there by skipping. Both macros return from SetUp, yet TearDown still runs.
      if (testsupport::PrivilegedTestsRequired()) FAIL() << "FUSE is required here: " << reason;
      GTEST_SKIP() << "no FUSE here: " << reason;
    }
    ASSERT_FALSE(m_temp.Path().empty());
    Platform::SetRegistryMachineRoot(m_temp.Path() + "/machine");
    // Maps W: before Mount uses that letter; IsMountPoint later looks for this same folder.
    Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(m_mountFolder));
    s_server->Seed(json::parse(R"({"myDrive":[{"name":"Docs","children":[]}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_client.SetRegion(u"jp1");
    m_oldScale = GetThemeInfo().m_fDpiScale;
    GetThemeInfo().m_fDpiScale = 1.0f;
    MainWindowTest::SetUp();
    // Set only once the base SetUp has returned, so that TearDown does not undo a base that was
    // never set up.
    m_started = true;
    // Listed beside a second account; the manager owns both.
    m_mounted = new MountedAccount(&m_client, u"ann", m_mountFolder);
    CAccountManager::GetInstance()->AddAccount(m_mounted);
    CAccountManager::GetInstance()->AddAccount(new atest::StoredAccount(u"bob"));
    // Checked after both accounts are handed over, so a failed mount still leaves them for
    // TearDown to clear.
    ASSERT_TRUE(m_mounted->Mount());
    ASSERT_TRUE(IsMountPoint(m_mountFolder));
  }
  void TearDown() override {
    // The account-settings test ends with the drive still mounted. It is unmounted first, while
    // the account exists, because ClearAccounts below ends the manager's accounts, and before the
    // W: mapping is taken back.
    if (m_mounted && m_mounted->GetDrive() && m_mounted->GetDrive()->m_bMounted)
      m_mounted->GetDrive()->UnmountFileSystem(1);
    if (m_started) MainWindowTest::TearDown();
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    CAccountManager::GetInstance()->ClearAccounts();
    GetThemeInfo().m_fDpiScale = m_oldScale;
    Platform::SetDriveMountFolder(u'W', u"");
    Platform::SetRegistryMachineRoot("");
  }
  // Deletes the mounted account through the window made on the UI thread.
  template <class Window>
  void DeleteThrough(std::function<Window*()> make) {
    // Must exist before the message is sent, as the question comes up while SendMessage is
    // running; 1 confirms the deletion.
    atest::AnswerMaker maker(1);
    std::unique_ptr<Window> window;
    // The window is made, used and destroyed in one run on the UI thread. The tests read the
    // outcome straight afterwards, so they count on the deletion being over when SendMessage
    // returns.
    RunOnUiThread([&] {
      window.reset(make());
      window->Create(Window::kTemplateId, nullptr);
      window->SendMessage(WM_PROFILE_DELETE_ACCOUNT, reinterpret_cast<WPARAM>(m_mounted), 0);
      window->DestroyWindow();
      window.reset();
    });
    EXPECT_EQ(maker.Messages().size(), 1u) << "asked first";
  }

  static tstest::TestServer* s_server;
  testsupport::TempDir m_temp{"kd-account-mount"};
  // Must stay declared after m_temp: members are initialised in order of declaration, and this one
  // reads its path.
  std::string m_mountFolder = m_temp.Path() + "/KelmoDrive-W";
  TestDriveHost m_host;
  // The mounted account's drive manager is given a pointer to this client; TearDown clears the
  // accounts before the fixture's members go.
  CKelmoDriveClient m_client;
  // Not owned: the account manager owns it once added, so it must not be deleted here.
  MountedAccount* m_mounted = nullptr;
  bool m_started = false;
  float m_oldScale = 1.0f;
};
tstest::TestServer* AccountDeletionOnMountTest::s_server = nullptr;

TEST_F(AccountDeletionOnMountTest, TheSignInWindowUnmountsTheDriveBeforeTheSignOut) {
  DeleteThrough<LoginDlg>([] { return new LoginDlg(); });
  // One sign-out has to be proved first: MountedAtLogout starts out false and would pass the next
  // check even if Logout had never run.
  EXPECT_EQ(m_mounted->Logouts(), 1);
  EXPECT_FALSE(m_mounted->MountedAtLogout()) << "unmounted before the sign-out";
  EXPECT_FALSE(IsMountPoint(m_mountFolder));
  EXPECT_EQ(m_mounted->m_nMountStatus, 0);
}

TEST_F(AccountDeletionOnMountTest, TheAccountSettingsLeaveTheMountAlone) {
  DeleteThrough<AccountInfoDlg>([this] { return new AccountInfoDlg(&m_dialog); });
  EXPECT_EQ(m_mounted->Logouts(), 1);
  EXPECT_TRUE(m_mounted->MountedAtLogout());
  // The real mount outlives the sign-out, with its status still 2; TearDown removes it.
  EXPECT_TRUE(IsMountPoint(m_mountFolder));
  EXPECT_EQ(m_mounted->m_nMountStatus, 2);
}

}  // namespace
