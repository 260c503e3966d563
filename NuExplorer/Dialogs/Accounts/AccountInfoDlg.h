// The account-settings window: the active account in the profile control,
// the other stored accounts as rows to switch to (each with a delete
// command), a row that adds an account, and sign-in or sign-out. It keeps
// its window across the sweep that closes the other dialogs at sign-out
// (window property "AccountInfoDlg") and hides itself after a sign-in.
#pragma once

#include <array>
#include <memory>

#include "controls/OrbDialog.h"
#include "controls/OrbRoundCornerButton.h"
#include "controls/OrbStatic.h"
#include "NuExplorer/Dialogs/Accounts/AccountDeletion.h"
#include "NuExplorer/Dialogs/ProfileControl/OrbProfileButton.h"
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControl.h"

class CAccount;
class CGlobalPopupController;

// Posted by the dialog to itself: lParam the account to sign in, 0 for a new one.
inline constexpr UINT WM_ACCOUNT_INFO_SIGN_IN = 3195;

class AccountInfoDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 167;
  enum : UINT {
    kProfileId = 23100, kSignInId = 1356, kSignOutId = 1332, kUsedIdLabelId = 1331, kAddAccountId = 1394
  };
  static constexpr std::array<UINT, 5> kUsedIdIds{1390, 1391, 1392, 1393, 1398};
  static constexpr int kAccountLimit = 5;

  explicit AccountInfoDlg(CGlobalPopupController* host = nullptr);
  ~AccountInfoDlg() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void RefreshThemeColors() override;
  // Lists the other accounts, shows sign-in or sign-out, sizes the window.
  void UpdateLayout();

  UserProfileControl m_ProfileControl;
  COrbRoundCornerButton m_btnSignIn;
  COrbRoundCornerButton m_btnSignOut;
  COrbStatic m_stUsedIds;
  std::array<OrbProfileButton, 5> m_btnUsedIds;
  OrbProfileButton m_btnAddAccount;
  CAccount* m_pRequestedAccount = nullptr;
  AccountDeletionProgressDlg m_ProgressDlg;

 protected:
  void OnSignOutClicked();
  void OnSignInClicked();
  void OnAddAccountClicked();
  void OnUsedIdClicked(UINT id);
  LRESULT OnSignInRequest(WPARAM wParam, LPARAM lParam);
  LRESULT OnAccountLoggedIn(WPARAM wParam, LPARAM lParam);
  LRESULT OnAccountListChanged(WPARAM wParam, LPARAM lParam);
  LRESULT OnDeleteAccount(WPARAM wParam, LPARAM lParam);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint();
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void StartNewSignIn();
  void StyleRoundButton(COrbRoundCornerButton& button);
};
