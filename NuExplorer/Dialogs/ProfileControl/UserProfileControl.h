// The header that shows the active account: its round picture, display text
// and storage use, with a settings icon; signed out, a sign-in text. Its
// drawing strategy places it for the account settings window (mode 1) or
// the tray window (mode 4). Presses start sign-in or open the service's
// storage and personal-information pages; every press tells the owner.
#pragma once

#include <memory>

#include "controls/OrbBmpButton.h"
#include "controls/OrbImage.h"
#include "controls/OrbStatic.h"
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlDrawStrategy.h"
#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/Wnd.h"

class CAccount;

// To the owner, posted on every left-button press: 0, 0.
inline constexpr UINT WM_PROFILE_CONTROL_PRESSED = 3185;

class UserProfileControl : public CWnd {
 public:
  static constexpr UINT kIdTextId = 15002;
  static constexpr UINT kUsageTextId = 15003;
  static constexpr UINT kArrowButtonId = 15004;

  // Takes the strategy over (the caller's pointer is left empty).
  UserProfileControl(std::unique_ptr<UserProfileControlDrawStrategy>& strategy, CWnd* owner);
  UserProfileControl(std::unique_ptr<UserProfileControlDrawStrategy>&& strategy, CWnd* owner);
  ~UserProfileControl() override;

  BOOL Create(const RECT& rect, CWnd* parent, UINT id);
  // Shows the active account (or nobody) and hides the arrow button.
  void Refresh();
  // The picture, its mask and ring, and the settings icon (normal state).
  void DrawAvatar();
  BOOL PreTranslateMessage(MSG* msg) override;

  CWnd* m_pOwner;
  int m_nMode = 0;
  BOOL m_bHandCursor = FALSE;
  BOOL m_bTracking = FALSE;
  BOOL m_bAvatarDimmed = FALSE;
  BOOL m_bIdUnderlined = FALSE;
  BOOL m_bUsageUnderlined = FALSE;
  CFont m_fontIdHover;
  CFont m_fontUsageHover;
  COrbStatic m_stId;
  COrbStatic m_stUsage;
  CAccount* m_pAccount = nullptr;  // the account shown; null signed out
  COrbImage m_imgArrow;
  COrbBmpButton m_btnArrow;
  std::unique_ptr<UserProfileControlDrawStrategy> m_pStrategy;

 protected:
  int OnCreate(LPCREATESTRUCT create);
  void OnSize(UINT type, int cx, int cy);
  void OnPaint();
  void OnLButtonDown(UINT flags, CPoint point);
  void OnMouseMove(UINT flags, CPoint point);
  void OnMouseHover(UINT flags, CPoint point);
  void OnMouseLeave();
  BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
  DECLARE_MESSAGE_MAP()

 private:
  void DrawAvatar(CDC* dc);
  void DrawSettingsIcon(bool hovered);
  // The avatar's square and the settings icon's circle, in client pixels.
  CRect AvatarRect();
  CRect SettingsRect() const;
  // A child's window in the control's client coordinates.
  CRect ChildRect(CWnd& child);
  // Gives the text its font of the current height, with or without underline.
  void SetTextUnderline(COrbStatic& text, CFont& font, int weight, BOOL underline);
  void OpenStoragePage();
};
