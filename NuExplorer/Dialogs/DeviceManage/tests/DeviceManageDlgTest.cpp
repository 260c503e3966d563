// The signed-in devices dialog on the main window's UI thread, over a
// provider that answers a set list: its size and cards for three and seven
// devices, this computer left out, and the remote sign-out with its
// outcomes (the last device closes the dialog, one sign-out removes every
// record of the device, a refusal and an old client keep the list).
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "controls/OrbTheme.h"
#include "controls/WindowPlacement.h"
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageDlg.h"
#include "NuExplorer/Dialogs/DeviceManage/DeviceManageDlgForTest.h"
#include "NuExplorer/Dialogs/tests/HostedDialogFixture.h"
#include "testsupport/ScopedEnv.h"

namespace {

// A provider with a fixed device list. Tests set the result of Kickout and the own key through
// public fields and read back the keys that were signed out.
class ListedDevices : public NotifyInterface {
 public:
  explicit ListedDevices(std::vector<NotifyLoginData> devices) : NotifyInterface(u"test"), m_devices(std::move(devices)) {}
  int Connect(const CAccountData&) override { return 0; }
  int Disconnect() override { return 0; }
  int KickoutExceptMe() override { return 0; }
  int Kickout(const NotifyLoginData& login) override {
    std::lock_guard lock(m_lock);
    kicked.push_back(login.clientKey);
    return kickoutResult;
  }
  // A Kickout does not shorten this list, so a device that vanishes from the dialog was taken out
  // by the dialog itself.
  NotifyLoginListResult GetLoginList() override { return {listCode, m_devices}; }
  bool IsSessionOf(const NotifyLoginData& login) override { return login.clientKey == own; }
  int kickoutResult = 0;
  int listCode = 0;
  std::string own;
  std::vector<std::string> kicked;

 private:
  std::mutex m_lock;
  std::vector<NotifyLoginData> m_devices;
};

std::vector<NotifyLoginData> Devices(int n) {
  std::vector<NotifyLoginData> devices;
  for (int i = 0; i < n; ++i)
    devices.push_back({"10.0.0." + std::to_string(i + 1), 0, "2026-12-19T05:03:00+00:00", 0, "key-" + std::to_string(i)});
  return devices;
}

// Opens the dialog either modeless, to look at it from outside, or modally with a script inside
// its loop. Both happen on the UI thread, where its windows have to be made and destroyed.
class DeviceManageDlgTest : public atest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    m_oldScale = GetThemeInfo().m_fDpiScale;
    // The sizes the tests expect are pixels at scale 1; the old scale comes back in TearDown
    // because the theme is shared by the process.
    GetThemeInfo().m_fDpiScale = 1.0f;
  }
  void TearDown() override {
    RunOnUiThread([&] {
      // A test may have closed and dropped its window already, so both the object and its handle
      // are checked. The window goes before the object that wraps it.
      if (m_window && m_window->m_hWnd) m_window->DestroyWindow();
      m_window.reset();
    });
    GetThemeInfo().m_fDpiScale = m_oldScale;
    MainWindowTest::TearDown();
  }
  // Creates the dialog without a modal loop, so the call returns at once and m_window stays open
  // for the test's next steps.
  void Open(std::shared_ptr<ListedDevices> provider, bool excludeOwn = false) {
    RunOnUiThread([&] {
      m_window = std::make_unique<CDeviceManageDlg>(provider, excludeOwn);
      m_window->Create(CDeviceManageDlg::kTemplateId, nullptr);
    });
  }
  // Runs the dialog modally; `inside` runs in its loop. Its end code.
  INT_PTR RunModal(std::shared_ptr<ListedDevices> provider, std::function<void(CDeviceManageDlg&)> inside) {
    INT_PTR result = 0;
    RunOnUiThread([&] {
      CDeviceManageDlg dialog(provider, false);
      // Handed over before DoModal, which blocks until the dialog ends. A script that leaves the
      // dialog open would keep RunModal from returning.
      m_dialog.RunOnUiThread(
          [&] {
            inside(dialog);
            return 0;
          },
          true);
      result = dialog.DoModal();
    });
    return result;
  }
  CSize ClientSize(CWnd& window) {
    CRect client;
    window.GetClientRect(&client);
    return client.Size();
  }
  std::unique_ptr<CDeviceManageDlg> m_window;
  float m_oldScale = 1.0f;
};

TEST_F(DeviceManageDlgTest, SizesItselfToTheDevicesAndFillsAtMostFiveCards) {
  struct Case {
    int devices;
    int height;
    // The height is 88 for each device plus 119: 3 devices give 264 + 119 = 383 and 7 give 616 +
    // 119 = 735. It goes on growing past five devices, while the filled cards stop at 5.
    int filled;
  } cases[] = {{3, 383, 3}, {7, 735, 5}};
  for (const Case& c : cases) {
    Open(std::make_shared<ListedDevices>(Devices(c.devices)));
    RunOnUiThread([&] {
      EXPECT_EQ(ClientSize(*m_window), CSize(420, c.height));
      EXPECT_EQ(ClientSize(m_window->m_List), CSize(370, c.height - 120));
      int filled = 0;
      for (int b = 0; b < CDeviceManageListCtrl::kCards; ++b) {
        // All five cards have a window even when fewer devices are listed; an unused one has no
        // address and a hidden button.
        CDeviceManageItemCtrl& card = m_window->m_List.m_Cards[static_cast<std::size_t>(b)];
        ASSERT_TRUE(card.m_hWnd);
        // Cards are 88 apart from a margin of 10, so the third one starts at y = 186.
        EXPECT_EQ(GetPositionInParent(&card), CPoint(10, 10 + 88 * b));
        // Reads the button's own style bit, which does not depend on whether its parents are
        // visible.
        const bool shown = (card.m_btnSignOut.GetStyle() & WS_VISIBLE) != 0;
        EXPECT_EQ(shown, b < c.filled) << b;
        filled += !card.m_Device.clientIp.empty();
      }
      EXPECT_EQ(filled, c.filled);
      CRect button;
      m_window->m_List.m_Cards[0].m_btnSignOut.GetWindowRect(&button);
      // GetWindowRect answers in screen coordinates; the expected place is relative to the card.
      m_window->m_List.m_Cards[0].ScreenToClient(&button);
      EXPECT_EQ(button, CRect(254, 14, 340, 44));
      CString ip;
      m_window->m_List.m_Cards[0].m_stIp.GetWindowText(ip);
      EXPECT_EQ(ip, CString(u"IP: 10.0.0.1"));
      m_window->DestroyWindow();
      m_window.reset();
    });
  }
}

TEST_F(DeviceManageDlgTest, TheCardShowsTheSignInTimeInTheCurrentZone) {
  struct Case {
    // The same instant, 05:03 UTC, is read in both zones: nine hours ahead it is 14:03.
    const char* zone;
    CString line;
  } cases[] = {{"Asia/Seoul", u"로그인한 시각 : 2026.12.19. 14:03"}, {"UTC", u"로그인한 시각 : 2026.12.19. 05:03"}};
  for (const Case& c : cases) {
    // TZ has to be set before the dialog fills its cards, and stays set until the end of this
    // round.
    testsupport::ScopedEnv zone("TZ", c.zone);
    Open(std::make_shared<ListedDevices>(Devices(1)));
    RunOnUiThread([&] {
      CString line;
      m_window->m_List.m_Cards[0].m_stTime.GetWindowText(line);
      EXPECT_EQ(line, c.line) << c.zone;
      m_window->DestroyWindow();
      m_window.reset();
    });
  }
}

TEST_F(DeviceManageDlgTest, ThisComputerCanBeLeftOut) {
  auto provider = std::make_shared<ListedDevices>(Devices(3));
  // The own device is the middle one, so the test also sees that the other two keep their order.
  provider->own = "key-1";
  Open(provider, true);
  RunOnUiThread([&] {
    ASSERT_EQ(m_window->m_Devices.size(), 2u);
    EXPECT_EQ(m_window->m_Devices[0].clientKey, "key-0");
    EXPECT_EQ(m_window->m_Devices[1].clientKey, "key-2");
    EXPECT_EQ(ClientSize(*m_window), CSize(420, 88 * 2 + 119));
  });
}

TEST_F(DeviceManageDlgTest, SigningOutTheOnlyDeviceClosesTheDialogAfterTheNotice) {
  atest::AnswerMaker maker(1);
  auto provider = std::make_shared<ListedDevices>(Devices(1));
  // The script does not end the dialog: that RunModal returns at all shows that the sign-out
  // closed it.
  RunModal(provider, [](CDeviceManageDlg& dialog) {
    // The message a clicked button sends to its parent, so the card's own handler runs without
    // mouse input.
    dialog.m_List.m_Cards[0].SendMessage(WM_COMMAND, MAKEWPARAM(CDeviceManageItemCtrl::kSignOutId, BN_CLICKED), 0);
  });
  EXPECT_EQ(provider->kicked, std::vector<std::string>{"key-0"});
  EXPECT_EQ(maker.Messages().size(), 1u);
}

TEST_F(DeviceManageDlgTest, OneSignOutRemovesEveryRecordOfTheDeviceAndRefusalsKeepTheList) {
  atest::AnswerMaker maker(1);
  std::vector<NotifyLoginData> devices = Devices(3);
  devices.push_back(devices[1]);  // the same device twice
  auto provider = std::make_shared<ListedDevices>(devices);
  Open(provider);
  RunOnUiThread([&] {
    // Four records go in, two of them with "key-1"; one call has to leave just "key-0" and
    // "key-2".
    m_window->OnSignOutDevice(devices[1]);
    ASSERT_EQ(m_window->m_Devices.size(), 2u);
    EXPECT_EQ(m_window->m_List.m_nDeviceCount, 2);
    EXPECT_EQ(ClientSize(*m_window), CSize(420, 88 * 2 + 119));
  });
  struct Case {
    int result;
    CString caption;
    CString message;
  } cases[] = {
      {4, u"Error", u"로그아웃에 실패하였습니다."},
      {3, u"", u"새로운 버전이 아닌 Quillet 탐색기에 로그인 중인 기기의 경우 중복 로그인 제한이 불가합니다.\r\n"
               u"중복 로그인 된 PC가 있을 경우 해당 기기에서 직접 로그아웃 부탁드립니다."},
  };
  for (const Case& c : cases) {
    provider->kickoutResult = c.result;
    // The messages add up over the cases, so each case is measured against the count before it.
    const std::size_t before = maker.Messages().size();
    // devices[0] is still listed at this point, so a wrong removal would show as a size of 1.
    RunOnUiThread([&] { m_window->OnSignOutDevice(devices[0]); });
    ASSERT_EQ(maker.Messages().size(), before + 1) << c.result;
    EXPECT_EQ(maker.Messages().back(), c.message) << c.result;
    EXPECT_EQ(maker.Captions().back(), c.caption) << c.result;
    RunOnUiThread([&] { EXPECT_EQ(m_window->m_Devices.size(), 2u) << c.result; });
  }
}

TEST_F(DeviceManageDlgTest, TheHarnessRunListsItsGeneratedLoginsUntilTheDialogCloses) {
  // With no logins the dialog still has to open, which `seen` proves where an empty address list
  // could not.
  for (int logins : {0, 2, 5}) {
    std::vector<std::string> addresses;
    bool seen = false;
    RunOnUiThread([&] {
      // Queued ahead of the blocking call below; it runs in the dialog's loop, looks the dialog up
      // and ends it, which lets that call return.
      m_dialog.RunOnUiThread(
          [&] {
            CDeviceManageDlg* dialog = nullptr;
            EnumWindows(
                [](HWND window, LPARAM found) -> BOOL {
                  // A window without a permanent CWnd gives null, and so does the cast for another
                  // class. The callback captures nothing, as a plain function pointer must, so the
                  // result travels through the LPARAM.
                  auto* shown = dynamic_cast<CDeviceManageDlg*>(CWnd::FromHandlePermanent(window));
                  if (shown) *reinterpret_cast<CDeviceManageDlg**>(found) = shown;
                  return shown ? FALSE : TRUE;
                },
                reinterpret_cast<LPARAM>(&dialog));
            if (dialog) {
              seen = true;
              // The addresses are copied out before EndDialog, as the dialog does not outlive the
              // run.
              for (const NotifyLoginData& device : dialog->m_Devices) addresses.push_back(device.clientIp);
              dialog->EndDialog(IDCANCEL);
            }
            return 0;
          },
          true);
      RunDeviceManageDlgForTest(logins);
    });
    EXPECT_TRUE(seen) << logins;
    EXPECT_EQ(addresses.size(), static_cast<std::size_t>(logins));
    for (const std::string& address : addresses)
      EXPECT_TRUE(std::regex_match(address, std::regex(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))"))) << address;
  }
}

}  // namespace
