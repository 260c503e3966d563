// The promotional strip of the tray home window under its profile area: a
// coloured band with a caption and the hand cursor on hover. It chooses the
// height 0 at its creation, so it takes no room.
#pragma once

#include "Platform/MFC/Wnd.h"

class BannerControl : public CWnd {
 public:
  int m_nHeight = 0;
  CString m_strCaption;
  COLORREF m_crBackground = 0;

 protected:
  int OnCreate(LPCREATESTRUCT create);
  void OnPaint();
  void OnLButtonDown(UINT flags, CPoint point) {}
  void OnMouseMove(UINT flags, CPoint point);
  void OnMouseHover(UINT flags, CPoint point);
  void OnMouseLeave();
  BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message) { return TRUE; }
  DECLARE_MESSAGE_MAP()
};
