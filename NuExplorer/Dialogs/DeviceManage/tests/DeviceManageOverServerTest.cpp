// The signed-in devices dialog over the account's real notification
// manager and the test server's client list: the cards the server lists,
// a sign-out that the server carries out (the last device's closes the
// dialog after its notice), and a refused one that changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controls/OrbTheme.h"
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageDlg.h"
#include "NuExplorer/Dialogs/tests/HostedDialogFixture.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Notify/NotifyManagerUsingMQTT.h"

namespace {

using tstest::json;

// The active company-drive account; its unmounted drive's manager asks the test server.
class DriveAccount : public MainWindowTestAccount {
 public:
  explicit DriveAccount(CKelmoDriveClient* client) : MainWindowTestAccount(u"devices-1", u"device-user") {
    m_pDrive = new CDrive(new TestManager(this, client, "000000000701"));
    // The manager and the drive are put together by hand, so the drive's link back to its account
    // and its kind are filled in here.
    m_pDrive->m_pAccount = this;
    m_pDrive->m_dwDriveKind = kDriveKindKelmo;
  }
};

// Runs the dialog with the real notification manager as its provider. The account made in SetUp is
// the active one during a test, so the manager's requests reach the test server with that
// account's cookie and region.
class DeviceManageOverServerTest : public atest::MainWindowTest {
 protected:
  // One server serves the whole suite, so its clients, request log and faults outlast a test; each
  // test seeds the clients it needs.
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_client.SetRegion(u"jp1");
    m_account = std::make_unique<DriveAccount>(&m_client);
    m_oldScale = GetThemeInfo().m_fDpiScale;
    GetThemeInfo().m_fDpiScale = 1.0f;
    MainWindowTest::SetUp();
    // Made active only after the base set-up; TearDown goes the other way round.
    CAccountManager::GetInstance()->SetActiveAccount(m_account.get());
  }
  void TearDown() override {
    // The account manager is handed a raw pointer, so it has to let go of the account before
    // m_account is reset.
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    MainWindowTest::TearDown();
    m_account.reset();
    GetThemeInfo().m_fDpiScale = m_oldScale;
  }
  // Seeds the server's clients "10.0.0.<n>" with the keys "key-<n>".
  static void SeedClients(int n) {
    json clients = json::array();
    for (int i = 1; i <= n; ++i)
      clients.push_back({{"clientKey", "key-" + std::to_string(i)},
                         {"clientIp", "10.0.0." + std::to_string(i)},
                         {"loggedInTime", "2026-12-19T05:03:00+00:00"}});
    s_server->Seed(json{{"clients", clients}, {"myDrive", json::array()}});
  }
  // The keys of the clients the server lists now.
  std::vector<std::string> ServerKeys() { return Keys(m_provider->GetLoginList().loginList); }
  // Reduces devices to their keys in list order, so one comparison covers content, order and
  // duplicates.
  static std::vector<std::string> Keys(const std::vector<NotifyLoginData>& devices) {
    std::vector<std::string> keys;
    for (const NotifyLoginData& d : devices) keys.push_back(d.clientKey);
    return keys;
  }
  // The sign-out requests the server has logged since its log was last cleared, picked out by
  // their path.
  static json KickOuts() {
    json posts = json::array();
    for (const json& entry : s_server->Control("GET", "/control/requests"))
      if (entry["path"] == "/v1/addon-clients/kick-out") posts.push_back(entry);
    return posts;
  }
  // Runs the dialog modally over the manager; `inside` runs in its loop. Its end code.
  INT_PTR RunModal(std::function<void(CDeviceManageDlg&)> inside) {
    INT_PTR result = 0;
    RunOnUiThread([&] {
      CDeviceManageDlg dialog(m_provider, false);
      // Handed over before DoModal blocks, so that it runs inside the dialog's loop.
      m_dialog.RunOnUiThread(
          [&] {
            inside(dialog);
            // Ends a dialog that the script left open, as DoModal would not return otherwise. The
            // handle is checked because a sign-out may have closed the window already.
            if (dialog.GetSafeHwnd()) dialog.CloseDialog(-3);
            return 0;
          },
          true);
      result = dialog.DoModal();
    });
    return result;
  }
  // Presses the sign-out button of a card, counted from 0, by sending the card the button's click
  // message.
  static void SignOut(CDeviceManageDlg& dialog, int card) {
    dialog.m_List.m_Cards[static_cast<std::size_t>(card)].SendMessage(
        WM_COMMAND, MAKEWPARAM(CDeviceManageItemCtrl::kSignOutId, BN_CLICKED), 0);
  }

  static tstest::TestServer* s_server;
  CKelmoDriveClient m_client;
  std::unique_ptr<DriveAccount> m_account;
  // Carries the same id as the account made in SetUp, "devices-1".
  std::shared_ptr<NotifyManagerUsingMQTT> m_provider = std::make_shared<NotifyManagerUsingMQTT>(u"devices-1");
  float m_oldScale = 1.0f;
};
tstest::TestServer* DeviceManageOverServerTest::s_server = nullptr;

TEST_F(DeviceManageOverServerTest, TheServersDevicesAreListedAndOneSignedOutThere) {
  SeedClients(3);
  atest::AnswerMaker maker(1);
  RunModal([&](CDeviceManageDlg& d) {
    EXPECT_EQ(Keys(d.m_Devices), (std::vector<std::string>{"key-1", "key-2", "key-3"}));
    CRect client;
    d.GetClientRect(&client);
    // Three devices at 88 each plus 119 make 383.
    EXPECT_EQ(client.Size(), CSize(420, 383));
    for (int card = 0; card < 3; ++card) {
      CString ip;
      d.m_List.m_Cards[static_cast<std::size_t>(card)].m_stIp.GetWindowText(ip);
      CString expected;
      expected.Format(u"IP: 10.0.0.%d", card + 1);
      EXPECT_EQ(ip, expected);
    }
    // Empties the request log after the dialog has loaded, so that what is counted later comes
    // from the sign-out alone.
    s_server->Control("DELETE", "/control/requests");
    // Card 1 is the second card, which shows "key-2".
    SignOut(d, 1);
    EXPECT_EQ(Keys(d.m_Devices), (std::vector<std::string>{"key-1", "key-3"}));
    EXPECT_EQ(d.m_List.m_nDeviceCount, 2);
  });
  const json posts = KickOuts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["method"], "POST");
  // Asks the server anew: the device has to be gone there and not just from the dialog's own list.
  EXPECT_EQ(ServerKeys(), (std::vector<std::string>{"key-1", "key-3"}));
  ASSERT_EQ(maker.Messages().size(), 1u) << "the notice of the sign-out";
}

TEST_F(DeviceManageOverServerTest, SigningOutTheOnlyDeviceClosesTheDialogAfterTheNotice) {
  SeedClients(1);
  atest::AnswerMaker maker(1);
  // Starts as true, so the test fails if the script never runs.
  bool open = true;
  RunModal([&](CDeviceManageDlg& d) {
    SignOut(d, 0);
    // Ending a modal dialog clears WF_CONTINUEMODAL while the window can still exist, so both are
    // looked at. It is read here, before RunModal closes the dialog by itself.
    open = d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL);
  });
  EXPECT_FALSE(open);
  EXPECT_TRUE(ServerKeys().empty());
  EXPECT_EQ(maker.Messages().size(), 1u);
}

TEST_F(DeviceManageOverServerTest, ARefusedSignOutSaysErrorAndKeepsEveryDevice) {
  SeedClients(2);
  atest::AnswerMaker maker(1);
  // Only the kick-out path answers with a 500; the list request still works, so the dialog opens
  // with both devices.
  s_server->Control("PUT", "/control/faults",
                    json{{"rules", {{{"path", "/v1/addon-clients/kick-out"}, {"match", "exact"}, {"kind", "error"},
                                     {"status", 500}, {"code", "INTERNAL_SERVER_ERROR"},
                                     {"description", "kick-out failed"}}}}});
  RunModal([&](CDeviceManageDlg& d) {
    SignOut(d, 0);
    EXPECT_EQ(Keys(d.m_Devices), (std::vector<std::string>{"key-1", "key-2"}));
  });
  // The fault is lifted before the assertions, as a failed ASSERT leaves the test at once and
  // later tests use the same server.
  s_server->Control("DELETE", "/control/faults");
  ASSERT_EQ(maker.Messages().size(), 1u);
  EXPECT_EQ(maker.Captions().back(), CString(u"Error"));
  EXPECT_EQ(maker.Messages().back(), CString(u"로그아웃에 실패하였습니다."));
  // The refused device has to remain on the server as well as in the dialog.
  EXPECT_EQ(ServerKeys(), (std::vector<std::string>{"key-1", "key-2"}));
}

}  // namespace
