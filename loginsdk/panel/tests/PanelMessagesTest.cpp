// The login window's own messages: state reports, a failed department list,
// the refresh error's text, the window size rules and the switch back to the
// first page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PanelFixture.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/LoginWorker.h"
#include "loginsdk/RefreshCookiesThread.h"
#include "loginsdk/panel/LoginFirstPage.h"
#include "loginsdk/panel/LoginPanel.h"

namespace paneltest {
namespace {

class PanelMessagesTest : public PanelFixture {
 protected:
  LoginSDK::LoginPanel* Panel() {
    return static_cast<LoginSDK::LoginPanel*>(
        reinterpret_cast<LoginSDK::CustomWindow*>(GetWindowLongPtrW(getLoginPannelHwnd(), GWLP_USERDATA)));
  }
};

TEST_F(PanelMessagesTest, ReportsRecordsAndSizes) {
  StartSdk();
  BindPages("pw-ann");
  beginLoginInstance(1);
  ASSERT_TRUE(PumpUntil([&] { return first->inits >= 1; }));
  HWND window = getLoginPannelHwnd();

  // A notice record (in lParam, as its senders post it) is reported with its
  // masked text and freed by the panel.
  auto* notice = new LoginSDK::LoginNotice{2, 5, u"reply https://auth/mSuccess?x=1&email=ann@corp.kelmo.localhost"};
  PostMessageW(window, LoginSDK::kLoginNoticeMessage, 0, reinterpret_cast<LPARAM>(notice));
  // A failed department list: the warning, nothing to free.
  PostMessageW(window, LoginSDK::kDepartmentListResultMessage, 0, 0);
  // The refresh error's text is the panel's to free; the host gets a copy.
  auto* text = new char16_t[3]{u'0', u'1', 0};
  PostMessageW(window, LoginSDK::kRefreshCookieErrorMessage, reinterpret_cast<WPARAM>(text), 0);
  ASSERT_TRUE(PumpUntil([&] { return !host.refreshErrors.empty(); }));
  EXPECT_EQ(host.refreshErrors, std::vector<std::u16string>{u"01"});
  EXPECT_TRUE(host.Logged(u"[state](2)[Type](5)[Msg]:reply"));
  EXPECT_FALSE(host.Logged(u"ann@corp.kelmo.localhost"));
  EXPECT_TRUE(host.Logged(u"[state](2)[Type](0)[Msg]:Get deparment Info string is invalid"));
  EXPECT_TRUE(host.Logged(u"[state](2)[Type](0)[Msg]:refresh cookie error:01"));

  // 1033 grows the top-level window to 755; 102 takes it back to 680 and the first page.
  RECT rect{};
  PostMessageW(window, LoginSDK::kGrowWindowMessage, 0, 0);
  Drain();
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.bottom - rect.top, 680);
  PostMessageW(window, LoginSDK::kGrowWindowMessage, 1, 0);
  Drain();
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.bottom - rect.top, 755);
  Panel()->GetFirstPage()->SetAccount(u"ann@corp.kelmo.localhost", false);
  Panel()->SwitchPage(LoginSDK::kLoginWebPage, u"");
  LoginSDK::CustomWindow::s_captionBackground = 0x00F8F5F5;
  PostMessageW(window, WM_COMMAND, LoginSDK::kSwitchAccountCommand, 0);
  Drain();
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.bottom - rect.top, 680);
  EXPECT_EQ(Panel()->GetCurrentPageType(), LoginSDK::kFirstPage);
  EXPECT_EQ(Panel()->GetFirstPage()->GetAccount(), u"");
  EXPECT_EQ(LoginSDK::CustomWindow::s_captionBackground.load(), 0x00FFFFFFu);

  // 1034 hides and shows the window.
  showLoginWindow(false, true);
  EXPECT_TRUE(IsWindowVisible(window));
  Drain();
  EXPECT_FALSE(IsWindowVisible(window));
  showLoginWindow(true, false);
  EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(PanelMessagesTest, ASecondInitAppInfoKeepsThePanelWithANewWindow) {
  StartSdk();
  HWND before = getLoginPannelHwnd();
  LoginSDK::LoginPanel* panel = Panel();
  ASSERT_NE(before, nullptr);
  // Records still queued for the old window are freed with it (the sanitizer
  // run sees a leak otherwise), never delivered.
  PostMessageW(before, LoginSDK::kLoginNoticeMessage, 0,
               reinterpret_cast<LPARAM>(new LoginSDK::LoginNotice{2, 5, u"queued as the window goes"}));
  PostMessageW(before, LoginSDK::kRefreshCookieErrorMessage, reinterpret_cast<WPARAM>(new char16_t[1]{0}), 0);
  StartSdk(1);
  EXPECT_NE(getLoginPannelHwnd(), nullptr);
  EXPECT_NE(getLoginPannelHwnd(), before);
  EXPECT_FALSE(IsWindow(before));
  Drain();
  EXPECT_FALSE(host.Logged(u"queued as the window goes"));
  EXPECT_TRUE(host.refreshErrors.empty());
  EXPECT_EQ(Panel(), panel);
  EXPECT_NE(Panel()->GetFirstPage(), nullptr);
  // initNetInfo after initAppInfo warns and goes on.
  sdktest::MessageBoxes boxes;
  NetInfo net = sdktest::DirectNet();
  initNetInfo(&net);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown().front().first, u"Init Warning");
  EXPECT_EQ(boxes.Shown().front().second, u"initNetInfo must called before initAppInfo");
}

}  // namespace
}  // namespace paneltest
