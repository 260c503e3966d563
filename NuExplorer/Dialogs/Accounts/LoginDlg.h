// The skinned sign-in window: a one-click sign-in with each stored account
// (used IDs, each with a delete command), the sign-in of a new company-drive
// account (Enter: a personal-storage one), the start, auto-login and
// sign-out-others options, and links to the account service's pages.
#pragma once

#include <array>

#include "controls/OrbBmpButton.h"
#include "controls/OrbCheckbox.h"
#include "controls/OrbDialog.h"
#include "controls/OrbImage.h"
#include "controls/OrbRoundCornerButton.h"
#include "controls/OrbStatic.h"
#include "controls/OrbTextButton.h"
#include "NuExplorer/Dialogs/Accounts/AccountDeletion.h"
#include "NuExplorer/Dialogs/ProfileControl/OrbProfileButton.h"
#include "Platform/MFC/GdiObject.h"

class CAccount;

class LoginDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 168;
  enum : UINT {
    kStartLineId = 1336, kWarningId = 1341, kSignInId = 1339, kFindIdId = 1342, kJoinId = 1343,
    kAutoStartId = 1338, kAutoLoginId = 1319, kSignOutOthersId = 1340, kLogoId = 1335, kSeparatorId = 1182
  };
  static constexpr std::array<UINT, 5> kUsedIdIds{1344, 1345, 1346, 1347, 1397};
  static constexpr int kAccountLimit = 5;

  LoginDlg();
  ~LoginDlg() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Enter: a personal-storage account.
  void OnOK() override;
  void RefreshThemeColors() override;
  void UpdateLayout();
  void LoadOptionStates();
  // Signs in the first stored account whose display text is `text`.
  void LoginWithRecentID(const CString& text);

  COrbStatic m_stStart;
  COrbStatic m_stWarning;
  COrbRoundCornerButton m_btnSignIn;
  COrbTextButton m_btnFindId;
  COrbTextButton m_btnJoin;
  COrbCheckbox m_chkAutoStart;
  COrbCheckbox m_chkAutoLogin;
  COrbCheckbox m_chkSignOutOthers;
  COrbImage m_imgLogo;
  COrbBmpButton m_btnLogo;
  std::array<OrbProfileButton, 5> m_btnUsedIds;
  CFont m_fontOption;
  AccountDeletionProgressDlg m_ProgressDlg;
  COrbStatic m_stSeparator;

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnDestroy();
  LRESULT OnAccountDeleted(WPARAM wParam, LPARAM lParam);
  LRESULT OnDeleteAccount(WPARAM wParam, LPARAM lParam);
  void OnSignInClicked();
  void OnFindIdClicked();
  void OnJoinClicked();
  void OnAutoStartClicked();
  void OnAutoLoginClicked();
  void OnSignOutOthersClicked();
  void OnUsedIdClicked(UINT id);
  DECLARE_MESSAGE_MAP()

 private:
  bool AtAccountLimit();
  void StyleOption(COrbCheckbox& option, CFont* font, int fontHeight, COLORREF back, int textOffset);
  void OpenAccountServicePage(const char16_t* path, const char16_t* query);
};
