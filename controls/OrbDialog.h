// The base of every dialog of the program: a borderless dialog that draws
// its own frame, a white caption band with an icon, a bold title and
// minimize and close buttons; its whole background drags the window; Enter,
// Escape, Alt+F4 and Space can be switched off. It runs modally, or hosted
// on a thread of its own (m_pModelessOwner set), when it tells its owner of
// its end with message 2128; at most one dialog of a kind can be open.
#pragma once

#include "controls/OrbBmpButton.h"
#include "controls/OrbStatic.h"
#include "OrbCommon/DlgUtil.h"
#include "Platform/MFC/Dialog.h"

class CGlobalPopupController;
class COrbImage;

class COrbDialog : public CDialog, public OrbCommon::ISingleDialog {
  DECLARE_DYNAMIC(COrbDialog)
 public:
  static constexpr UINT kMinimizeId = 65533;
  static constexpr UINT kCloseId = 65534;
  static constexpr UINT kIconId = 9802;
  static constexpr UINT kTitleId = 9801;

  COrbDialog(UINT templateId, CWnd* parent);
  COrbDialog(UINT templateId, CGlobalPopupController* host);
  ~COrbDialog() override;

  HWND GetSafeHwnd() const override { return m_hWnd; }

  // Size, caption height and separator; the window resized (Z order top,
  // position kept) and the caption buttons placed for the new width.
  void SetDialogLayout(int width, int height, int captionHeight, int separator);
  // Resized in place; the title keeps 25 pixels to each side.
  void ResizeDialog(int width, int height);
  // The caption buttons' dark or light images and backgrounds.
  void SetDarkMode(BOOL dark);

  virtual void CloseDialog(int result);
  virtual void RefreshThemeColors();
  virtual void OnMinimizeButton();
  virtual void OnCloseButton();
  virtual void CloseWithCancel();
  virtual void Minimize();
  virtual LRESULT CloseWithMinusOne(WPARAM wParam, LPARAM lParam);
  virtual LRESULT BringToFront(WPARAM wParam, LPARAM lParam);

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void PostNcDestroy() override;

  float m_fScale = 1.0f;
  COrbBmpButton m_btnMinimize;
  COrbBmpButton m_btnClose;
  int m_nWidth = 0;
  int m_nHeight = 0;
  COrbStatic m_stcIcon;
  int m_bShowIcon = 1;
  int m_bDraggable = 1;
  int m_bCaptionSeparator = 0;
  int m_nCaptionHeight = 29;
  BYTE m_bShowMinimize = 1;
  BYTE m_bShowClose = 1;
  POINT m_ptClosePos{-24, 5};
  POINT m_ptMinimizePos{-47, 5};
  CFont m_fontNormal;
  CFont m_fontBold;
  COrbStatic m_stcTitle;
  CString m_strTitle;
  COrbImage* m_pIconImage = nullptr;            // not owned
  COrbImage* m_pMinimizeImages[4] = {};         // default, click, hover, disable; not owned
  COrbImage* m_pCloseImages[4] = {};            // not owned
  int m_nDialogId = -1;
  int m_bAllowShow = 1;
  int m_bAppWindow = 0;
  CGlobalPopupController* m_pHost = nullptr;    // not owned
  CWnd* m_pModelessOwner = nullptr;             // not owned
  int m_nSingleDialogKind = -1;
  int m_bSingleDialog = 0;
  int m_bAllowEscape = 1;
  int m_bAllowEnter = 1;
  int m_bAllowSpace = 1;

 protected:
  void PlaceCaptionButtons();
  void PaintNonClient();
  void OnSize(UINT type, int cx, int cy);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnWindowPosChanging(WINDOWPOS* pos);
  void OnShowWindow(BOOL show, UINT status);
  void OnNcPaint();
  BOOL OnNcActivate(BOOL active);
  DECLARE_MESSAGE_MAP()
};
