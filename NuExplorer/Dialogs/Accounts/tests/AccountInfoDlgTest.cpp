// The account-settings window on the main window's UI thread: its rows for
// the other accounts and its size, the limit of five accounts, sign-out,
// the deletion of a stored account (asked first, no unmount, stale pointers
// ignored) and its survival of the sign-out sweep.
#include <gtest/gtest.h>

#include "controls/OrbTheme.h"
#include "controls/WindowPlacement.h"
#include "NuExplorer/Dialogs/Accounts/AccountInfoDlg.h"
#include "NuExplorer/Dialogs/tests/HostedDialogFixture.h"

namespace {

using atest::ListedAccounts;

class AccountInfoDlgTest : public atest::MainWindowTest {
 protected:
  // The expected positions and sizes are plain pixels, so they hold only at scale 1. The old scale
  // is kept because the theme info is shared with other tests.
  void SetUp() override {
    MainWindowTest::SetUp();
    m_oldScale = GetThemeInfo().m_fDpiScale;
    GetThemeInfo().m_fDpiScale = 1.0f;
  }
  void TearDown() override {
    // The window is destroyed on the thread that made it, while the base fixture's UI thread still
    // runs. The pointer is null when a test has already closed its window.
    RunOnUiThread([&] {
      if (m_window) m_window->DestroyWindow();
      m_window.reset();
    });
    GetThemeInfo().m_fDpiScale = m_oldScale;
    MainWindowTest::TearDown();
  }
  // The window made (hidden) on the UI thread, as the main window makes it.
  void Open() {
    RunOnUiThread([&] {
      m_window = std::make_unique<AccountInfoDlg>(&m_dialog);
      m_window->Create(AccountInfoDlg::kTemplateId, nullptr);
    });
  }
  int Top(CWnd& control) { return GetPositionInParent(&control).y; }
  // The row buttons are a fixed array, and unused ones are merely hidden, so the visible style
  // decides which count. The texts come in array order.
  std::vector<CString> ShownRows() {
    std::vector<CString> rows;
    for (OrbProfileButton& button : m_window->m_btnUsedIds)
      if (button.GetStyle() & WS_VISIBLE) rows.push_back(button.m_strText);
    return rows;
  }
  std::unique_ptr<AccountInfoDlg> m_window;
  float m_oldScale = 1.0f;
};

TEST_F(AccountInfoDlgTest, ListsTheOtherAccountsAndSizesItselfToThem) {
  // With `active` set, the first ID is the active account and gets no row: five accounts then give
  // four rows. Without an active account each ID has one.
  struct Case {
    std::vector<CString> ids;
    bool active;
    std::vector<CString> rows;
  } cases[] = {
      {{u"ann", u"bob", u"cy"}, true, {u"bob", u"cy"}},
      {{u"ann"}, false, {u"ann"}},
      {{}, false, {}},
      {{u"a1", u"a2", u"a3", u"a4", u"a5"}, true, {u"a2", u"a3", u"a4", u"a5"}},
  };
  for (const Case& c : cases) {
    // Listed before the window opens, and still alive when the window is destroyed at the end of
    // the round.
    ListedAccounts listed = Listed(c.ids, c.active);
    Open();
    RunOnUiThread([&] {
      EXPECT_EQ(ShownRows(), c.rows);
      CWnd& visible = c.active ? static_cast<CWnd&>(m_window->m_btnSignOut) : m_window->m_btnSignIn;
      EXPECT_TRUE(visible.GetStyle() & WS_VISIBLE);
      CWnd& hidden = c.active ? static_cast<CWnd&>(m_window->m_btnSignIn) : m_window->m_btnSignOut;
      EXPECT_FALSE(hidden.GetStyle() & WS_VISIBLE);
      // The first case gives 201 + 75 = 276 for the label, 276 + 31 + 58 * 2 = 423 for the add
      // button and 423 + 88 = 511 for the height. With no accounts it is 230, 261 and 349.
      EXPECT_EQ(Top(m_window->m_stUsedIds), (c.active ? 201 : 155) + 75);
      const int add = Top(m_window->m_btnAddAccount);
      EXPECT_EQ(add, Top(m_window->m_stUsedIds) + 31 + 58 * static_cast<int>(c.rows.size()));
      EXPECT_TRUE(m_window->m_btnAddAccount.m_bNewAccount);
      CRect client;
      m_window->GetClientRect(&client);
      EXPECT_EQ(client.Height(), add + 88);
      EXPECT_EQ(client.Width(), 310);
      m_window->DestroyWindow();
      m_window.reset();
    });
  }
}

TEST_F(AccountInfoDlgTest, FiveAccountsGiveTheLimitNoticeForANewOne) {
  atest::AnswerMaker maker(-1);
  ListedAccounts listed = Listed({u"a1", u"a2", u"a3", u"a4", u"a5"}, true);
  Open();
  RunOnUiThread([&] {
    m_window->SendMessage(WM_COMMAND, MAKEWPARAM(AccountInfoDlg::kAddAccountId, BN_CLICKED),
                          reinterpret_cast<LPARAM>(m_window->m_btnAddAccount.m_hWnd));
  });
  // An assertion that stops the test, because the next line indexes the first message.
  ASSERT_EQ(maker.Messages().size(), 1u);
  EXPECT_EQ(maker.Messages()[0].Left(8), CString(u"최대 5개 계정"));
  EXPECT_EQ(CAccountManager::GetInstance()->GetAccountCount(), 5u);
}

TEST_F(AccountInfoDlgTest, SigningOutLogsTheActiveAccountOutOrOnlyRelays) {
  {
    // No account is active here, so the command must leave the stored one signed in. The block
    // closes its window before this list goes and the next is made.
    ListedAccounts none = Listed({u"ann"}, false);
    Open();
    RunOnUiThread([&] { m_window->SendMessage(WM_COMMAND, AccountInfoDlg::kSignOutId, 0); });
    EXPECT_TRUE(none.accounts[0]->Logouts().empty());
    RunOnUiThread([&] {
      m_window->DestroyWindow();
      m_window.reset();
    });
  }
  ListedAccounts one = Listed({u"ann"}, true);
  Open();
  RunOnUiThread([&] { m_window->SendMessage(WM_COMMAND, AccountInfoDlg::kSignOutId, 0); });
  // The pair holds Logout's two numbers; the first is the delete-data flag, 0 for a plain sign-out
  // and 1 in the deletion test below.
  EXPECT_EQ(one.accounts[0]->Logouts(), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(AccountInfoDlgTest, DeletingAsksFirstDoesNotUnmountAndIgnoresAccountsNoLongerListed) {
  atest::AnswerMaker maker(IDCANCEL);
  ListedAccounts listed = Listed({u"ann", u"bob"}, true);
  atest::StoredAccount* bob = listed.accounts[1];
  // Marks bob as mounted without a real drive, so that a window that did unmount would have a
  // reason to.
  bob->m_nMountStatus = 2;
  Open();
  // Declined: nothing happens.
  RunOnUiThread([&] { m_window->SendMessage(WM_PROFILE_DELETE_ACCOUNT, reinterpret_cast<WPARAM>(bob), 0); });
  EXPECT_EQ(maker.Messages().size(), 1u);
  EXPECT_TRUE(bob->Logouts().empty());
  // Confirmed: signed out with its data deleted, on the worker, the drive left alone.
  maker.SetAnswer(1);
  RunOnUiThread([&] { m_window->SendMessage(WM_PROFILE_DELETE_ACCOUNT, reinterpret_cast<WPARAM>(bob), 0); });
  EXPECT_EQ(bob->Logouts(), (std::vector<std::pair<int, int>>{{1, 0}}));
  EXPECT_EQ(bob->Unmounts(), 0);
  EXPECT_EQ(bob->m_nMountStatus, 2);
  // A pointer the manager no longer lists: no question, nothing used.
  atest::StoredAccount gone(u"gone");
  // The account is a live local object that was never listed, so the test can still read which
  // calls reached it. The sign-in message answers -1 for it.
  RunOnUiThread([&] {
    m_window->SendMessage(WM_PROFILE_DELETE_ACCOUNT, reinterpret_cast<WPARAM>(&gone), 0);
    EXPECT_EQ(m_window->SendMessage(WM_ACCOUNT_INFO_SIGN_IN, 0, reinterpret_cast<LPARAM>(&gone)), -1);
  });
  // Still the two questions from the declined and the confirmed deletion; the unlisted account
  // added none.
  EXPECT_EQ(maker.Messages().size(), 2u);
  EXPECT_TRUE(gone.Logouts().empty());
  EXPECT_TRUE(gone.Logins().empty());
}

TEST_F(AccountInfoDlgTest, AUsedIdSignsInAndTheWindowSurvivesTheSweep) {
  ListedAccounts listed = Listed({u"ann", u"bob"}, true);
  Open();
  HWND window = nullptr;
  RunOnUiThread([&] {
    window = m_window->m_hWnd;
    // Row 0 is bob, since ann is the active account and has no row.
    m_window->SendMessage(WM_COMMAND, MAKEWPARAM(AccountInfoDlg::kUsedIdIds[0], BN_CLICKED), 0);
  });
  // The sign-in arrives as a posted message, so an empty run on the UI thread lets it be handled
  // before the logins are read.
  RunOnUiThread([] {});  // the posted 3195
  EXPECT_EQ(listed.accounts[1]->Logins(), std::vector<CString>{u"bob"});
  // The sweep at sign-out closes the other dialogs of the process.
  RunOnUiThread([&] { EnumWindows(&CDevAvizeMainDlg::CloseOtherDialogsProc, 0); });
  RunOnUiThread([] {});
  // Checked through the handle saved earlier, which stays usable for this question even if the
  // window had been destroyed.
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_NE(::GetPropW(window, u"AccountInfoDlg"), nullptr);
}

}  // namespace
