// The owner-drawn image button: one of four images for its state (default,
// click, hover, disable), a second set for the checked state, an optional
// caption right of the image. Clicks beside its clickable area go to the
// parent (so a draggable dialog moves); a click inside toggles the checked
// state and tells the parent with message 2125 before BN_CLICKED.
#pragma once

#include "controls/OrbImage.h"
#include "Platform/MFC/Button.h"
#include "Platform/MFC/GdiObject.h"

// To the parent: wParam the control id, lParam the button object.
constexpr UINT WM_ORB_BUTTON_CLICKED = 2125;

class COrbBmpButton : public CButton {
  DECLARE_DYNAMIC(COrbBmpButton)
 public:
  COrbBmpButton();
  ~COrbBmpButton() override;

  // Loads default, click, hover and disable images, then SizeToImage.
  BOOL LoadStateImages(LPCTSTR normal, LPCTSTR click, LPCTSTR hover, LPCTSTR disable);
  BOOL LoadCheckedStateImages(LPCTSTR normal, LPCTSTR click, LPCTSTR hover, LPCTSTR disable);
  // The window sized to the default image (and caption), times m_fScale.
  virtual void SizeToImage();
  // Only once the window exists: the caption and its width.
  void SetText(const CString& text);
  void SetTextFont(int height, int weight, LPCTSTR face);
  BOOL SetFontFrom(CFont* font);
  // Whether a client point is in the clickable area.
  BOOL HitTest(CPoint point) const;

  void DrawItem(LPDRAWITEMSTRUCT item) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void PreSubclassWindow() override;

  int m_bHover = 0;
  int m_bChecked = 0;
  int m_bTripleHeight = 0;
  COrbImage m_imgStates[4];
  COrbImage m_imgCheckedStates[4];
  float m_fScale = 1.0f;
  COLORREF m_crText;
  COrbImage* m_pStateImages[4] = {};
  COrbImage* m_pCheckedImages[4] = {};
  CString m_strText;
  CFont m_font;
  int m_nTextHeight = 0;
  COLORREF m_crBack;
  COLORREF m_crHoverBack;
  int m_nTextOffsetY = 0;
  int m_nTextWidth = 0;
  int m_nImageWidth = 0;
  int m_nImageHeight = 0;

 protected:
  // The image the state shows; null when there is no default image.
  COrbImage* ChooseImage(UINT itemState);
  void DrawContent(CDC* dc, const CRect& rect, COrbImage* image);
  void OnMouseMove(UINT flags, CPoint point);
  LRESULT OnMouseLeave(WPARAM, LPARAM);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()
};
