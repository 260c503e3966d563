/*
 * Draws and runs a vertical scrollbar whose position lives in the window's own SB_VERT state.
 * RebuildCaches works out the thumb's length and draws it once per state into memory,
 * UpdateThumbPosition turns the position into pixels, and OnPaint copies the results. Mouse input
 * goes through HitTest to OnVScroll and ScrollTo, which tell the parent. Geometry is computed only
 * once both m_pParent and the window exist, and m_nRowHeight has to be set before SetRowCount for
 * the page to be more than zero.
 */
#include "controls/OrbVScrollbar.h"

#include <algorithm>

#include "controls/OrbImage.h"
#include "controls/YMemDC.h"
#include "Platform/Controls/ScrollInfo.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window/Input.h"

BEGIN_MESSAGE_MAP(COrbVScrollbar, CStatic)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_VSCROLL()
  ON_WM_MOUSEWHEEL()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_TIMER()
END_MESSAGE_MAP()

namespace {

SIZE BitmapSize(HBITMAP bitmap) {
  // A null handle or a failed query gives 0 x 0, so a missing piece takes no room in the layout
  // sums.
  BITMAP info{};
  if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info)) return SIZE{0, 0};
  return SIZE{info.bmWidth, info.bmHeight};
}

// Copies the bitmap (stretched when the sizes differ) into the DC.
void DrawBitmap(CDC* dc, HBITMAP bitmap, SIZE size, int x, int y, int width, int height) {
  // A thumb of 10 pixels or less gives its middle piece no height; the check skips it, where
  // StretchBlt would mirror a negative size.
  if (!bitmap || width <= 0 || height <= 0) return;
  CDC source;
  source.CreateCompatibleDC(dc);
  // The old bitmap is put back at the end because a bitmap can be selected into only one DC at a
  // time and these are drawn again later.
  HGDIOBJ old = ::SelectObject(source.m_hDC, bitmap);
  if (size.cx == width && size.cy == height)
    dc->BitBlt(x, y, width, height, &source, 0, 0, SRCCOPY);
  else
    dc->StretchBlt(x, y, width, height, &source, 0, 0, size.cx, size.cy, SRCCOPY);
  ::SelectObject(source.m_hDC, old);
}

}  // namespace

COrbVScrollbar::COrbVScrollbar() = default;

COrbVScrollbar::~COrbVScrollbar() { FreeSkin(); }

// Clears the handles as well as deleting them, so a piece that fails to load afterwards is drawn
// as nothing and a second call deletes nothing twice.
void COrbVScrollbar::FreeSkin() {
  for (auto& piece : m_hThumbParts) {
    // The four states share one bitmap.
    if (piece[kNormal]) ::DeleteObject(piece[kNormal]);
    for (HBITMAP& state : piece) state = nullptr;
  }
  for (auto& piece : m_thumbPartSizes)
    for (SIZE& size : piece) size = SIZE{0, 0};
}

void COrbVScrollbar::PreSubclassWindow() { CStatic::PreSubclassWindow(); }

int COrbVScrollbar::OnCreate(LPCREATESTRUCT create) {
  if (CStatic::OnCreate(create) == -1) return -1;
  // Set before LoadSkin, since the thumb and cache code it calls returns at once without a parent.
  m_pParent = GetParent();
  LoadSkin();
  return 0;
}

void COrbVScrollbar::LoadSkin() {
  FreeSkin();
  // The order is that of Piece: grip, middle, top, bottom. Grip and middle name the same file but
  // are loaded as two bitmaps, which FreeSkin deletes separately.
  const char16_t* const light[4] = {u"image/img_scroll_middle.bmp", u"image/img_scroll_middle.bmp",
                                    u"image/img_scroll_top.bmp", u"image/img_scroll_bottom.bmp"};
  const char16_t* const dark[4] = {u"image/img_scroll_middle_dark.bmp", u"image/img_scroll_middle_dark.bmp",
                                   u"image/img_scroll_top_dark.bmp", u"image/img_scroll_bottom_dark.bmp"};
  m_crBackground = m_bDark ? 0x292929 : 0xEEEEEE;
  for (int piece = 0; piece < 4; ++piece) {
    const CString file = ResolveSkinPath(CString(m_bDark ? dark[piece] : light[piece]));
    auto bitmap = static_cast<HBITMAP>(LoadImageW(nullptr, file.GetString(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (!bitmap) continue;
    const SIZE size = BitmapSize(bitmap);
    for (int state = 0; state < 4; ++state) {
      m_hThumbParts[piece][state] = bitmap;
      m_thumbPartSizes[piece][state] = size;
    }
    SetScrollbarWidth(-1);
    UpdateThumbPosition();
  }
  m_bNoTrackTile = true;
  if (m_hWnd) Invalidate();
  // The thumb caches still hold the previous skin's pixels until they are rebuilt here.
  RebuildCaches(true);
}

void COrbVScrollbar::SetScrollbarWidth(int width) {
  if (width == -1) {
    width = std::max({m_trackTileSize.cx, m_bottomCapSize.cx, m_upArrowSize.cx, m_downArrowSize.cx});
    for (const SIZE& size : m_thumbPartSizes[kGrip]) width = std::max<int>(width, size.cx);
  }
  if (m_hWnd) {
    CRect client;
    GetClientRect(&client);
    SetWindowPos(nullptr, 0, 0, width, client.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  m_nWidth = width;
}

void COrbVScrollbar::SetRowCount(int count) {
  m_nRowCount = count;
  // An explicit view height wins; otherwise the parent's client height is measured.
  int height = m_nViewHeight;
  if (height <= 0 && m_pParent && m_pParent->m_hWnd) {
    CRect parent;
    m_pParent->GetClientRect(&parent);
    height = parent.Height();
  }
  if (m_nRowHeight > 0) {
    // Visible rows round up to count a partly shown row, the page rounds down to whole rows. A
    // height of 100 with rows of 30 gives 4 visible and a page of 3.
    m_nVisibleRows = (height + m_nRowHeight - 1) / m_nRowHeight;
    m_nPage = height / m_nRowHeight;
  } else {
    m_nVisibleRows = m_nPage = 0;
  }
  // Without a window the counts are kept but no range is set.
  if (!m_hWnd) return;
  // With 20 rows and a page of 5 the range is 0 to 15, so position 15 shows the last five rows.
  // Setting a range can bring up the system's own bar, which is why it is hidden straight after.
  SetScrollRange(m_hWnd, SB_VERT, 0, std::max(count - m_nPage, 0), FALSE);
  ShowScrollBar(m_hWnd, SB_VERT, FALSE);
  RebuildCaches(false);
  Invalidate(TRUE);
}

int COrbVScrollbar::GetScrollPosition() const { return m_hWnd ? GetScrollPos(m_hWnd, SB_VERT) : 0; }

// Height left for the thumb to travel in, between the arrows and caps; pieces without a bitmap
// count as zero.
int COrbVScrollbar::TrackLength(const CRect& client) const {
  return client.Height() - m_downArrowSize.cy - m_upArrowSize.cy - m_bottomCapSize.cy - m_topCapSize.cy;
}

void COrbVScrollbar::RebuildCaches(bool repaint) {
  if (!m_pParent || !m_hWnd) return;
  int low = 0, high = 0;
  GetScrollRange(m_hWnd, SB_VERT, &low, &high);
  // All rows fit, so there is nothing to scroll: the inactive flag stops the thumb being painted
  // and presses being taken.
  if (high - low <= 0) {
    m_bActive = false;
    Invalidate();
    return;
  }
  m_bActive = true;
  CRect client;
  GetClientRect(&client);
  const int track = TrackLength(client);
  // The thumb is to the track as the page is to the rows: a track of 200, a page of 5 and 20 rows
  // give 50. It is then raised to the grip's height at least, and finally held to two pixels less
  // than the track and never below zero.
  int length = m_nRowCount > 0 ? track * m_nPage / m_nRowCount : 0;
  length = std::max<int>(length, m_thumbPartSizes[kGrip][kNormal].cy);
  length += m_nExtraThumbLength[0] + m_nExtraThumbLength[1];
  length = std::max(std::min(length, track - 2), 0);
  m_nThumbLength = length;
  // Comes after the length is stored, because the position is worked out from it.
  UpdateThumbPosition();

  // The cache bitmaps are made from the window's DC; a fresh memory DC would yield monochrome
  // ones.
  CClientDC screen(this);
  if (m_hTrackTile && track > 0) {
    // The DC goes before its bitmap, as GDI does not delete a bitmap still selected into a DC. The
    // thumb caches below keep the same order.
    if (m_trackCacheDC.m_hDC) m_trackCacheDC.DeleteDC();
    if (m_trackCache.GetSafeHandle()) m_trackCache.DeleteObject();
    m_trackCacheDC.CreateCompatibleDC(&screen);
    m_trackCache.CreateCompatibleBitmap(&screen, client.Width(), track);
    m_trackCacheDC.SelectObject(&m_trackCache);
    // A step of at least 1 keeps the loop ending when the tile has no height.
    for (int y = 0; y < track; y += std::max<int>(m_trackTileSize.cy, 1))
      DrawBitmap(&m_trackCacheDC, m_hTrackTile, m_trackTileSize, 0, y, m_trackTileSize.cx, m_trackTileSize.cy);
  }
  for (int state = 0; state < 4; ++state) {
    HBITMAP grip = m_hThumbParts[kGrip][state];
    if (!grip) continue;
    const SIZE gripSize = m_thumbPartSizes[kGrip][state];
    if (m_thumbCacheDC[state].m_hDC) m_thumbCacheDC[state].DeleteDC();
    if (m_thumbCache[state].GetSafeHandle()) m_thumbCache[state].DeleteObject();
    m_thumbCacheDC[state].CreateCompatibleDC(&screen);
    m_thumbCache[state].CreateCompatibleBitmap(&screen, gripSize.cx, std::max(length, 1));
    CDC& cache = m_thumbCacheDC[state];
    cache.SelectObject(&m_thumbCache[state]);
    const int x = std::max((client.Width() - gripSize.cx) / 2, 0);
    const SIZE top = m_thumbPartSizes[kTop][state];
    DrawBitmap(&cache, m_hThumbParts[kTop][state], top, x, 0, top.cx, top.cy);
    // The end pieces get 5 pixels each and the middle is stretched between them: a thumb of 50 has
    // its middle from 5 to 45 and its bottom piece at 45.
    DrawBitmap(&cache, m_hThumbParts[kMiddle][state], m_thumbPartSizes[kMiddle][state], x, 5, gripSize.cx,
               length - 10);
    const SIZE bottom = m_thumbPartSizes[kBottom][state];
    DrawBitmap(&cache, m_hThumbParts[kBottom][state], bottom, x, length - 5, bottom.cx, bottom.cy);
    // Drawn last so that it lies over the stretched middle.
    DrawBitmap(&cache, grip, gripSize, x, (length - gripSize.cy) / 2, gripSize.cx, gripSize.cy);
  }
  if (repaint) Invalidate(FALSE);
}

void COrbVScrollbar::UpdateThumbPosition() {
  if (!m_pParent || !m_hWnd) return;
  int low = 0, high = 0;
  GetScrollRange(m_hWnd, SB_VERT, &low, &high);
  // Also keeps the divisions below from dividing by zero.
  if (high - low <= 0) return;
  CRect client;
  GetClientRect(&client);
  const int track = TrackLength(client);
  const int position = GetScrollPos(m_hWnd, SB_VERT);
  // The thumb's free travel is shared out over the range. With no caps or arrows, a track of 200,
  // a thumb of 50 and a range of 0 to 15, position 5 puts the top at 150 * 5 / 15 = 50.
  m_nThumbTop = m_topCapSize.cy + (track - m_nThumbLength) * (position - low) / (high - low) + m_upArrowSize.cy;
  m_dPixelsPerUnit = static_cast<double>(track) / (high - low);
  const int limit = client.Height() - m_bottomCapSize.cy - m_downArrowSize.cy;
  if (m_nThumbTop + m_nThumbLength >= limit) m_nThumbTop = limit - m_nThumbLength;
  // This limit is applied after the lower one, so on a track too short for the thumb the top edge
  // wins.
  if (m_nThumbTop < m_upArrowSize.cy + m_topCapSize.cy) m_nThumbTop = m_upArrowSize.cy + m_topCapSize.cy;
  Invalidate(FALSE);
}

int COrbVScrollbar::HitTest(CPoint point) const {
  if (!m_hWnd) return kNone;
  CRect client;
  GetClientRect(&client);
  const int gripWidth = m_thumbPartSizes[kGrip][kNormal].cx;
  const int thumbX = std::max((client.Width() - gripWidth) / 2, 0);
  const CRect thumb(thumbX, m_nThumbTop, thumbX + gripWidth, m_nThumbTop + m_nThumbLength);
  const int upBottom = m_topCapSize.cy + m_upArrowSize.cy;
  const int downTop = client.Height() - m_bottomCapSize.cy - m_downArrowSize.cy;
  const int upX = std::max((client.Width() - static_cast<int>(m_upArrowSize.cx)) / 2, 0);
  const int downX = std::max((client.Width() - static_cast<int>(m_downArrowSize.cx)) / 2, 0);
  const CRect up(upX, m_topCapSize.cy, upX + m_upArrowSize.cx, upBottom);
  const CRect down(downX, downTop, downX + m_downArrowSize.cx, downTop + m_downArrowSize.cy);
  // PtInRect leaves out the right and bottom edges, so touching areas never claim the same pixel,
  // and an arrow without a bitmap has an empty rectangle that cannot be hit. Points beside a thumb
  // narrower than the window give kNone.
  if (thumb.PtInRect(point)) return kThumb;
  if (down.PtInRect(point)) return kDownArrow;
  if (up.PtInRect(point)) return kUpArrow;
  if (CRect(0, upBottom, client.Width(), m_nThumbTop).PtInRect(point)) return kTrackAbove;
  if (CRect(0, m_nThumbTop + m_nThumbLength, client.Width(), downTop).PtInRect(point)) return kTrackBelow;
  return kNone;
}

// Disabled outranks pressed, and pressed outranks hover.
int COrbVScrollbar::StateOf(int part) const {
  if (!m_bEnabled) return kDisabled;
  if (m_nPressedPart == part) return kPressed;
  if (m_nHoverPart == part) return kHover;
  return kNormal;
}

void COrbVScrollbar::OnSize(UINT type, int cx, int cy) {
  CStatic::OnSize(type, cx, cy);
  // A new height changes the track, and with it the thumb's length and place.
  RebuildCaches(true);
}

BOOL COrbVScrollbar::OnEraseBkgnd(CDC*) { return TRUE; }

void COrbVScrollbar::OnPaint() {
  CPaintDC paint(this);
  CRect client;
  GetClientRect(&client);
  CYMemDC dc(&paint, client);
  dc.FillSolidRect(&client, m_crBackground);
  const int width = client.Width();
  auto centred = [width](SIZE size) { return std::max((width - static_cast<int>(size.cx)) / 2, 0); };
  DrawBitmap(&dc, m_hTopCap, m_topCapSize, centred(m_topCapSize), 0, m_topCapSize.cx, m_topCapSize.cy);
  DrawBitmap(&dc, m_hUpArrow[StateOf(kUpArrow)], m_upArrowSize, centred(m_upArrowSize), m_topCapSize.cy,
             m_upArrowSize.cx, m_upArrowSize.cy);
  const int trackTop = m_topCapSize.cy + m_upArrowSize.cy;
  // With m_bNoTrackTile set, as LoadSkin leaves it, the track is the plain background filled
  // above.
  if (!m_bNoTrackTile && m_trackCacheDC.m_hDC)
    dc.BitBlt(0, trackTop, width, TrackLength(client), const_cast<CDC*>(&m_trackCacheDC), 0, 0, SRCCOPY);
  const int downTop = client.Height() - m_bottomCapSize.cy - m_downArrowSize.cy;
  DrawBitmap(&dc, m_hDownArrow[StateOf(kDownArrow)], m_downArrowSize, centred(m_downArrowSize), downTop,
             m_downArrowSize.cx, m_downArrowSize.cy);
  DrawBitmap(&dc, m_hBottomCap, m_bottomCapSize, centred(m_bottomCapSize), downTop + m_downArrowSize.cy,
             m_bottomCapSize.cx, m_bottomCapSize.cy);
  if (m_bEnabled && m_bActive) {
    // Pressed is tested first, so a dragged thumb keeps its pressed look when the pointer slips
    // off it.
    const int state = m_nPressedPart == kThumb ? kPressed : m_nHoverPart == kThumb ? kHover : kNormal;
    if (m_thumbCacheDC[state].m_hDC) {
      const int gripWidth = m_thumbPartSizes[kGrip][state].cx;
      dc.BitBlt(std::max((width - gripWidth) / 2, 0), m_nThumbTop, gripWidth, m_nThumbLength,
                &m_thumbCacheDC[state], 0, 0, SRCCOPY);
    }
  }
}

// Does nothing for an unchanged position, which spares the parent a message for each small mouse
// move in a drag. The position is stored before the parent is told, and the message carries no
// position of its own. The thumb is not moved here; callers that need it call UpdateThumbPosition.
void COrbVScrollbar::ScrollTo(int position) {
  if (position == GetScrollPos(m_hWnd, SB_VERT)) return;
  Invalidate();
  UpdateWindow();
  SetScrollPos(m_hWnd, SB_VERT, position, TRUE);
  if (m_pParent) m_pParent->SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
}

void COrbVScrollbar::OnVScroll(UINT code, UINT position, CScrollBar* bar) {
  const int current = GetScrollPos(m_hWnd, SB_VERT);
  // With 20 rows and a page of 5 this is 15: a page down from 12 stops at 15, and a page up from 3
  // stops at 0.
  const int last = m_nRowCount - m_nPage;
  switch (code) {
    case SB_LINEUP:
      ScrollTo(std::max(current - 1, 0));
      return;
    case SB_LINEDOWN:
      if (current < last) ScrollTo(current + 1);
      return;
    case SB_PAGEUP:
      ScrollTo(std::max(current - m_nPage, 0));
      return;
    case SB_PAGEDOWN:
      ScrollTo(std::min(current + m_nPage, last));
      return;
    // OnMouseMove calls this directly with the full position, so a drag is not cut to the 16 bits
    // a WM_VSCROLL message can carry.
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      ScrollTo(std::min(static_cast<int>(position), last));
      return;
    default:
      CStatic::OnVScroll(code, position, bar);
  }
}

void COrbVScrollbar::HandleMouseWheel(short delta, CPoint) {
  if (!m_hWnd) return;
  const int current = GetScrollPos(m_hWnd, SB_VERT);
  // Whole notches only: a delta smaller than 120 divides to zero and moves nothing.
  const int steps = delta / 120;
  int position = current - steps;
  // Stops at the last full page. With 20 rows, a page of 5 and position 12, two notches down give
  // 14, and three reach 12 + 5 + 3 = 20 and so give 15. When the rows fit the page the result is
  // negative, and the next line makes it 0.
  if (current + m_nPage - steps >= m_nRowCount) position = m_nRowCount - m_nPage;
  position = std::max(position, 0);
  if (position == current) return;
  SetScrollPos(m_hWnd, SB_VERT, position, TRUE);
  UpdateThumbPosition();
  // Unlike ScrollTo, this moves the thumb before telling the parent and passes the scrollbar's
  // handle along.
  if (m_pParent) m_pParent->SendMessage(WM_VSCROLL, 0x00250003, reinterpret_cast<LPARAM>(m_hWnd));
}

BOOL COrbVScrollbar::OnMouseWheel(UINT, short delta, CPoint point) {
  HandleMouseWheel(delta, point);
  return TRUE;
}

void COrbVScrollbar::OnLButtonDown(UINT, CPoint point) {
  if (!m_bActive) return;
  // Capture keeps moves and the release coming when the pointer leaves this narrow window.
  SetCapture();
  // The part comes from the last mouse move, not from a new hit test.
  m_nPressedPart = m_nHoverPart;
  m_ptPress = point;
  // Indexed by Part; the zeros stand for kNone and kThumb, which never reach the lookup.
  static constexpr UINT kCodes[] = {0, SB_LINEUP, SB_LINEDOWN, 0, SB_PAGEUP, SB_PAGEDOWN};
  switch (m_nPressedPart) {
    case kThumb:
      // Drags are measured from this top and the press point, so the thumb does not jump to the
      // pointer.
      m_nThumbTopAtPress = m_nThumbTop;
      Invalidate(FALSE);
      return;
    case kUpArrow:
    case kDownArrow:
    case kTrackAbove:
    case kTrackBelow:
      OnVScroll(kCodes[m_nPressedPart], 0, nullptr);
      UpdateThumbPosition();
      // The first repeat waits 250 ms, so a short click scrolls once; OnTimer then changes to the
      // fast timer.
      SetTimer(kRepeatDelayTimer, 250, nullptr);
      return;
    default:
      return;
  }
}

void COrbVScrollbar::OnLButtonUp(UINT, CPoint) {
  if (!m_bActive) return;
  m_nPressedPart = kNone;
  // A drag leaves the thumb at the pointer's pixel; this snaps it to the place of the row reached.
  UpdateThumbPosition();
  // The release can come in either phase of the repeat, so both timers are stopped.
  KillTimer(kRepeatTimer);
  KillTimer(kRepeatDelayTimer);
  ReleaseCapture();
}

void COrbVScrollbar::OnMouseMove(UINT, CPoint point) {
  if (!m_pParent) return;
  m_nHoverPart = HitTest(point);
  int low = 0, high = 0;
  GetScrollRange(m_hWnd, SB_VERT, &low, &high);
  if (m_nPressedPart == kThumb && high - low > 0) {
    CRect client;
    GetClientRect(&client);
    const int top = m_topCapSize.cy + m_upArrowSize.cy;
    const int bottom = client.Height() - m_bottomCapSize.cy - m_downArrowSize.cy - m_nThumbLength;
    // The inner max keeps the bounds in order, as std::clamp is undefined when the lower exceeds
    // the upper.
    m_nThumbTop = std::clamp(m_nThumbTopAtPress + (point.y - m_ptPress.y), top, std::max(top, bottom));
    const int span = client.Height() - m_nThumbLength - m_downArrowSize.cy - m_bottomCapSize.cy -
                     m_topCapSize.cy - m_upArrowSize.cy;
    // The reverse of the sum in UpdateThumbPosition: with a span of 150 and a range of 0 to 15, a
    // thumb 50 pixels down gives position 5, and so does 59, since the division truncates.
    int position = span > 0 ? low + (m_nThumbTop - top) * (high - low) / span : low;
    position = std::clamp(position, low, high);
    OnVScroll(SB_THUMBTRACK, static_cast<UINT>(position), nullptr);
  } else if (!m_bTrackingLeave) {
    // A leave request is used up by one WM_MOUSELEAVE, so it is made again after OnMouseLeave
    // clears the flag.
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    TrackMouseEvent(&track);
    m_bTrackingLeave = 1;
  }
  Invalidate(FALSE);
}

void COrbVScrollbar::OnMouseLeave() {
  m_bTrackingLeave = 0;
  // While a part is held, the captured mouse moves go on setting the hover part instead.
  if (m_bEnabled && m_nPressedPart == kNone) {
    m_nHoverPart = kNone;
    Invalidate();
  }
}

void COrbVScrollbar::OnTimer(UINT_PTR id) {
  CPoint cursor;
  // WM_TIMER brings no point, so the cursor is read afresh and turned into client coordinates.
  GetCursorPos(&cursor);
  ScreenToClient(&cursor);
  const int under = HitTest(cursor);
  const bool repeating = m_nPressedPart == kUpArrow || m_nPressedPart == kDownArrow ||
                         m_nPressedPart == kTrackAbove || m_nPressedPart == kTrackBelow;
  if (id == kRepeatDelayTimer) {
    // With the pointer off the pressed part the slow timer runs on and tries again 250 ms later.
    if (repeating && under == m_nPressedPart) {
      KillTimer(kRepeatDelayTimer);
      SetTimer(kRepeatTimer, 50, nullptr);
    }
    return;
  }
  if (id == kRepeatTimer) {
    // Leaving the part only pauses the repeat; the timer stays alive and goes on when the pointer
    // returns.
    if (m_nPressedPart != m_nHoverPart) return;
    if (m_nPressedPart == kUpArrow) OnVScroll(SB_LINEUP, 0, nullptr);
    if (m_nPressedPart == kDownArrow) OnVScroll(SB_LINEDOWN, 0, nullptr);
    // Paging also needs the fresh hit test. The thumb moves under a still pointer without a mouse
    // move, so m_nHoverPart may be out of date, and paging has to end once the thumb arrives
    // there.
    if ((m_nPressedPart == kTrackAbove || m_nPressedPart == kTrackBelow) && under == m_nPressedPart)
      OnVScroll(m_nPressedPart == kTrackAbove ? SB_PAGEUP : SB_PAGEDOWN, 0, nullptr);
    UpdateThumbPosition();
    return;
  }
  CStatic::OnTimer(id);
}
