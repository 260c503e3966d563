// One row of the account settings window: the account's round picture and
// display text with a more button whose menu deletes the account, or the
// row that adds a new account. The owner dialog binds a dialog button to it
// and writes its four fields; the button only reads them.
#pragma once

#include <cstdint>

#include "controls/OrbBmpButton.h"
#include "controls/OrbButtonBase.h"

class COrbMenu;

// To the owner, posted: wParam the row's account value, lParam 0.
inline constexpr UINT WM_PROFILE_DELETE_ACCOUNT = 4024;

class OrbProfileButton : public COrbButtonBase {
 public:
  static constexpr UINT kMoreButtonId = 30100;
  static constexpr UINT kDeleteAccountCommand = 236;

  OrbProfileButton();
  ~OrbProfileButton() override;

  // Everything is drawn on WM_PAINT.
  void DrawItem(LPDRAWITEMSTRUCT item) override;
  void PreSubclassWindow() override;

  int m_bNewAccount = 0;
  COrbBmpButton m_btnMore;
  CWnd* m_pOwner = nullptr;  // told to delete the account; the more button shows only with it
  CString m_strText;         // the display text, also the key of the stored picture
  std::uintptr_t m_account = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnSize(UINT type, int cx, int cy);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint();
  void OnMoreMenu();
  void OnDeleteAccount();
  DECLARE_MESSAGE_MAP()

 private:
  void LoadMoreImages();
  COrbMenu* m_pOpenMenu = nullptr;  // while its popup is tracked
};
