// The sign-in window on the main window's UI thread: its layout for none
// and three stored accounts, the limit of five, the auto-login question,
// used IDs with the same text, and the deletion that unmounts first.
#include <gtest/gtest.h>

#include "controls/OrbTheme.h"
#include "controls/WindowPlacement.h"
#include "NuExplorer/Dialogs/Accounts/LoginDlg.h"
#include "NuExplorer/Dialogs/tests/HostedDialogFixture.h"

namespace {

using atest::ListedAccounts;

class LoginDlgTest : public atest::MainWindowTest {
 protected:
  // Scale 1 makes the pixel values in the layout cases exact; TearDown puts the shared theme's old
  // scale back.
  void SetUp() override {
    MainWindowTest::SetUp();
    m_oldScale = GetThemeInfo().m_fDpiScale;
    GetThemeInfo().m_fDpiScale = 1.0f;
  }
  void TearDown() override {
    Close();
    GetThemeInfo().m_fDpiScale = m_oldScale;
    MainWindowTest::TearDown();
  }
  void Open() {
    RunOnUiThread([&] {
      m_window = std::make_unique<LoginDlg>();
      m_window->Create(LoginDlg::kTemplateId, nullptr);
    });
  }
  void Close() {
    RunOnUiThread([&] {
      // Runs again from TearDown after a test has closed the window itself, so both a null pointer
      // and a missing handle are accepted.
      if (m_window && m_window->m_hWnd) m_window->DestroyWindow();
      m_window.reset();
    });
  }
  void Command(UINT id) {
    // SendMessage returns after the handler has finished, so a test can check the results right
    // after Command.
    RunOnUiThread([&] { m_window->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); });
  }
  static int Top(CWnd& control) { return GetPositionInParent(&control).y; }
  // The window is 20 pixels taller in English: 493 becomes 513 with no accounts.
  int Extra() { return GetThemeInfo().GetLanguage() == ExplorerLanguage::English ? 20 : 0; }
  std::unique_ptr<LoginDlg> m_window;
  float m_oldScale = 1.0f;
};

TEST_F(LoginDlgTest, TheLayoutFollowsTheStoredAccounts) {
  // Rows start at 156 and are 60 apart, so the third is at 276, and the sign-in button follows 66
  // below it at 342. The options sit 66 below the button in both cases: 191 gives 257, 342 gives
  // 408.
  struct Case {
    std::vector<CString> ids;
    std::vector<int> rows;
    int signIn, options, height;
    bool startLine;
  } cases[] = {
      {{}, {}, 191, 257, 493, true},
      {{u"ann", u"bob", u"cy"}, {156, 216, 276}, 342, 408, 645, false},
  };
  for (const Case& c : cases) {
    ListedAccounts listed = Listed(c.ids, false);
    Open();
    RunOnUiThread([&] {
      CRect client;
      m_window->GetClientRect(&client);
      EXPECT_EQ(client.Size(), CSize(350, c.height + Extra()));
      EXPECT_EQ(Top(m_window->m_btnSignIn), c.signIn);
      EXPECT_EQ(Top(m_window->m_chkAutoStart), c.options);
      EXPECT_EQ(Top(m_window->m_chkAutoLogin), c.options);
      EXPECT_EQ((m_window->m_stStart.GetStyle() & WS_VISIBLE) != 0, c.startLine);
      std::vector<int> rows;
      for (OrbProfileButton& button : m_window->m_btnUsedIds)
        if (button.GetStyle() & WS_VISIBLE) rows.push_back(Top(button));
      EXPECT_EQ(rows, c.rows);
    });
    // Closed in each round, so the next window is laid out for its own accounts.
    Close();
  }
}

TEST_F(LoginDlgTest, FiveAccountsGiveTheLimitNoticeForTheButtonAndEnter) {
  atest::AnswerMaker maker(-1);
  ListedAccounts listed = Listed({u"a1", u"a2", u"a3", u"a4", u"a5"}, false);
  Open();
  Command(LoginDlg::kSignInId);
  // IDOK is the command the Enter key sends to a dialog, which leads to OnOK.
  Command(IDOK);
  const std::vector<CString> messages = maker.Messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const CString& message : messages) EXPECT_EQ(message.Left(8), CString(u"최대 5개 계정"));
  EXPECT_EQ(CAccountManager::GetInstance()->GetAccountCount(), 5u);
}

TEST_F(LoginDlgTest, ACancelledAutoLoginQuestionUnticksTheOption) {
  atest::AnswerMaker maker(IDCANCEL);
  Open();
  RunOnUiThread([&] {
    ASSERT_NE(m_window->m_chkAutoLogin.m_pButton, nullptr);
    // A command sent by hand does not toggle the box as a real click does, so the tick is set
    // directly first.
    m_window->m_chkAutoLogin.m_pButton->m_bChecked = 1;  // the user's tick
  });
  Command(LoginDlg::kAutoLoginId);
  EXPECT_EQ(maker.Messages().size(), 1u);
  RunOnUiThread([&] { EXPECT_FALSE(m_window->m_chkAutoLogin.GetChecked()); });
  // Unticking asks nothing.
  Command(LoginDlg::kAutoLoginId);
  EXPECT_EQ(maker.Messages().size(), 1u);
}

TEST_F(LoginDlgTest, AUsedIdSignsInTheFirstAccountOfItsText) {
  ListedAccounts listed = Listed({u"same", u"same"}, false);
  Open();
  // The second row is clicked, yet the first account signs in: the account is looked up by the
  // row's text, not by its position.
  Command(LoginDlg::kUsedIdIds[1]);
  EXPECT_EQ(listed.accounts[0]->Logins(), std::vector<CString>{u"same"});
  EXPECT_TRUE(listed.accounts[1]->Logins().empty());
}

TEST_F(LoginDlgTest, DeletingAMountedAccountUnmountsItBeforeSigningItOut) {
  atest::AnswerMaker maker(1);
  ListedAccounts listed = Listed({u"ann", u"bob"}, false);
  atest::StoredAccount* ann = listed.accounts[0];
  // Only ann is marked as mounted; bob is the counterpart that must go straight to the sign-out.
  ann->m_nMountStatus = 2;
  atest::StoredAccount* bob = listed.accounts[1];
  Open();
  RunOnUiThread([&] {
    m_window->SendMessage(WM_PROFILE_DELETE_ACCOUNT, reinterpret_cast<WPARAM>(ann), 0);
    m_window->SendMessage(WM_PROFILE_DELETE_ACCOUNT, reinterpret_cast<WPARAM>(bob), 0);
  });
  // The order of the events is the point: the unmount comes before the sign-out, and the 1 in the
  // next check says the data is deleted too.
  EXPECT_EQ(ann->Events(), (std::vector<std::string>{"unmount while unmounting", "logout"}));
  EXPECT_EQ(ann->Logouts(), (std::vector<std::pair<int, int>>{{1, 0}}));
  EXPECT_EQ(bob->Events(), std::vector<std::string>{"logout"}) << "not mounted: nothing to unmount";
}

}  // namespace
