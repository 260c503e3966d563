// A narrow vertical scrollbar drawn from bitmap pieces for a list of rows:
// the scroll state is the window's own vertical scroll information (its
// system bar hidden); every position change is told to the parent with
// WM_VSCROLL. Thumb drag, track paging with auto-repeat, and the wheel.
#pragma once

#include "Platform/MFC/Button.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/GdiObject.h"

class COrbVScrollbar : public CStatic {
 public:
  // Hit-test parts.
  enum Part { kNone = 0, kUpArrow = 1, kDownArrow = 2, kThumb = 3, kTrackAbove = 4, kTrackBelow = 5 };
  // States of each piece.
  enum State { kNormal = 0, kPressed = 1, kHover = 2, kDisabled = 3 };
  static constexpr UINT_PTR kRepeatTimer = 1;       // 50 ms
  static constexpr UINT_PTR kRepeatDelayTimer = 2;  // 250 ms

  COrbVScrollbar();
  ~COrbVScrollbar() override;

  // Loads the light or dark thumb pieces ("image/img_scroll_*.bmp") and the
  // background colour; a missing file stops only its own piece.
  void LoadSkin();
  // -1: the widest of the loaded pieces. Resizes to it, keeping the height.
  void SetScrollbarWidth(int width);
  // Rows of the parent's list; the range becomes [0, max(count - page, 0)].
  void SetRowCount(int count);
  // The wheel of the list: a step of -120 is one row down.
  void HandleMouseWheel(short delta, CPoint point);
  // Places the thumb from the position.
  void UpdateThumbPosition();
  int GetScrollPosition() const;
  int HitTest(CPoint client) const;

  bool m_bDark = false;
  int m_nRowHeight = 0;
  // The height the rows are shown in, when the parent's client area holds
  // more than the rows (0: the parent's client height).
  int m_nViewHeight = 0;
  int m_nRowCount = 0;
  int m_nVisibleRows = 0;
  int m_nPage = 0;
  CWnd* m_pParent = nullptr;
  bool m_bActive = false;
  // Pieces of the thumb by [grip, middle, top, bottom][state] and their sizes.
  HBITMAP m_hThumbParts[4][4] = {};
  SIZE m_thumbPartSizes[4][4] = {};
  // Caps, arrows and the track tile: not part of the program's skin.
  HBITMAP m_hTopCap = nullptr, m_hBottomCap = nullptr, m_hTrackTile = nullptr;
  HBITMAP m_hUpArrow[4] = {}, m_hDownArrow[4] = {};
  SIZE m_topCapSize{}, m_bottomCapSize{}, m_trackTileSize{}, m_upArrowSize{}, m_downArrowSize{};
  COLORREF m_crBackground = 0xEEEEEE;
  bool m_bNoTrackTile = true;
  int m_nThumbTop = 36;
  double m_dPixelsPerUnit = 0;
  int m_nThumbLength = 0;
  int m_nExtraThumbLength[2] = {0, 0};
  int m_nWidth = 0;
  BYTE m_bEnabled = 1;
  BYTE m_bTrackingLeave = 0;
  int m_nHoverPart = kNone;
  int m_nPressedPart = kNone;
  CPoint m_ptPress{0, 0};
  int m_nThumbTopAtPress = 0;

 protected:
  void PreSubclassWindow() override;
  int OnCreate(LPCREATESTRUCT create);
  void OnSize(UINT type, int cx, int cy);
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  void OnVScroll(UINT code, UINT position, CScrollBar* bar);
  BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnMouseMove(UINT flags, CPoint point);
  void OnMouseLeave();
  void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  enum Piece { kGrip = 0, kMiddle = 1, kTop = 2, kBottom = 3 };
  void FreeSkin();
  void RebuildCaches(bool repaint);
  int TrackLength(const CRect& client) const;
  int StateOf(int part) const;
  void ScrollTo(int position);
  CDC m_trackCacheDC;
  CBitmap m_trackCache;
  CDC m_thumbCacheDC[4];
  CBitmap m_thumbCache[4];
};
