/*
 * Draws a button from a set of state images with an optional caption, and handles the mouse only
 * within the area these cover. The loaders and SetText store the image size and caption width that
 * HitTest and DrawContent use, so those must be up to date before the button is clicked or
 * painted. Mouse messages change m_bHover and m_bChecked, and DrawItem lets ChooseImage turn these
 * and the item state into one image. An image set through the pointer arrays takes precedence over
 * the loaded one of the same state.
 */
#include "controls/OrbBmpButton.h"

#include "controls/BufferDC.h"
#include "controls/UIFont.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window/Input.h"

IMPLEMENT_DYNAMIC(COrbBmpButton, CButton)

BEGIN_MESSAGE_MAP(COrbBmpButton, CButton)
  ON_WM_MOUSEMOVE()
  ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

namespace {

enum { kDefault = 0, kClick = 1, kHover = 2, kDisable = 3 };

}  // namespace

COrbBmpButton::COrbBmpButton()
    : m_crText(RGB(97, 97, 97)), m_crBack(RGB(255, 255, 255)), m_crHoverBack(RGB(255, 255, 255)) {
  m_font.CreateFont(23, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, g_strUIFontFace);
  m_nTextHeight = GetFontTextHeight(&m_font);
}

COrbBmpButton::~COrbBmpButton() = default;

BOOL COrbBmpButton::LoadStateImages(LPCTSTR normal, LPCTSTR click, LPCTSTR hover, LPCTSTR disable) {
  LPCTSTR paths[4] = {normal, click, hover, disable};
  for (int i = 0; i < 4; ++i) m_imgStates[i].Load(CString(paths[i]));
  SizeToImage();
  return TRUE;
}

// Does not resize the window: the size comes from the unchecked default image alone, so the
// checked images should match it.
BOOL COrbBmpButton::LoadCheckedStateImages(LPCTSTR normal, LPCTSTR click, LPCTSTR hover, LPCTSTR disable) {
  LPCTSTR paths[4] = {normal, click, hover, disable};
  for (int i = 0; i < 4; ++i) m_imgCheckedStates[i].Load(CString(paths[i]));
  return TRUE;
}

void COrbBmpButton::SizeToImage() {
  const COrbImage& image = m_pStateImages[kDefault] ? *m_pStateImages[kDefault] : m_imgStates[kDefault];
  m_nImageWidth = image.m_nWidth;
  m_nImageHeight = image.m_nHeight;
  int width = m_nImageWidth;
  if (!m_strText.IsEmpty() && m_hWnd) {
    CClientDC dc(this);
    width += dc.GetTextExtent(m_strText).cx + 5;
  }
  // The window is made three image heights tall on request; the image itself is still drawn at its
  // own height.
  const int height = m_bTripleHeight ? 3 * m_nImageHeight : m_nImageHeight;
  SetWindowPos(nullptr, 0, 0, static_cast<int>(width * m_fScale), static_cast<int>(height * m_fScale),
               SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER | SWP_NOMOVE);
}

void COrbBmpButton::SetText(const CString& text) {
  // Without a window the text is dropped, not kept for later, so callers must create the button
  // first.
  if (!m_hWnd) return;
  m_strText = text;
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* old = dc.SelectObject(&m_font);
  SIZE size{};
  // Measured with m_font in a memory DC, the font DrawContent selects. A later font change does
  // not update m_nTextWidth; SetText has to be called again for that.
  GetTextExtentPoint32W(dc, m_strText.GetString(), m_strText.GetLength(), &size);
  dc.SelectObject(old);
  m_nTextWidth = size.cx;
  Invalidate();
}

void COrbBmpButton::SetTextFont(int height, int, LPCTSTR face) {
  // The old font must be deleted first, because a CFont can hold only one handle at a time.
  if (m_font.GetSafeHandle()) m_font.DeleteObject();
  CreateUIFont(m_font, height, FW_NORMAL, face);
  if (m_hWnd) SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_font.GetSafeHandle()), TRUE);
  m_nTextHeight = GetFontTextHeight(&m_font);
}

BOOL COrbBmpButton::SetFontFrom(CFont* font) {
  LOGFONTW lf{};
  // A null font, or one whose description cannot be read, leaves the current font in place. The
  // answer is TRUE in every case, so it tells nothing about success.
  if (!font || !font->GetLogFont(&lf)) return TRUE;
  if (m_font.GetSafeHandle()) m_font.DeleteObject();
  if (m_font.CreateFontIndirect(&lf) && m_hWnd)
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_font.GetSafeHandle()), TRUE);
  return TRUE;
}

BOOL COrbBmpButton::HitTest(CPoint point) const {
  CRect client;
  GetClientRect(&client);
  // Image, gap of 5 and caption: 20 + 5 + 60 gives 85 clickable pixels. They count from the left
  // edge with BS_LEFT, from the right edge with BS_LEFTTEXT; with neither style the whole client
  // area is clickable.
  const int width = m_nImageWidth + m_nTextWidth + 5;
  const DWORD style = GetStyle();
  if (style & BS_LEFT) client.right = client.left + width;
  else if (style & BS_LEFTTEXT) client.left = client.right - width;
  return client.PtInRect(point);
}

COrbImage* COrbBmpButton::ChooseImage(UINT itemState) {
  if (!m_imgStates[kDefault].IsUsable() && !m_pStateImages[kDefault]) return nullptr;
  // The checked set is used only if it has a default image. Otherwise a checked button keeps
  // showing the unchecked set.
  const bool checked = m_bChecked == 1 && (m_imgCheckedStates[kDefault].IsUsable() || m_pCheckedImages[kDefault]);
  COrbImage* own = checked ? m_imgCheckedStates : m_imgStates;
  COrbImage** overrides = checked ? m_pCheckedImages : m_pStateImages;
  auto pick = [&](int state) { return overrides[state] ? overrides[state] : &own[state]; };
  COrbImage* normal = pick(kDefault);
  // Hover only replaces the fallback. A pressed image outranks a disabled one, and both outrank
  // hover; a state whose image is not usable falls through to the next choice.
  if (m_bHover && pick(kHover)->IsUsable()) normal = pick(kHover);
  if ((itemState & ODS_SELECTED) && pick(kClick)->IsUsable()) return pick(kClick);
  if ((itemState & ODS_DISABLED) && pick(kDisable)->IsUsable()) return pick(kDisable);
  return normal;
}

void COrbBmpButton::DrawItem(LPDRAWITEMSTRUCT item) {
  CDC* itemDc = CDC::FromHandle(item->hDC);
  const CRect rect(item->rcItem);
  COrbImage* image = ChooseImage(item->itemState);
  if (!image) {
    // With no default image the item is filled white and the caption is not drawn either.
    itemDc->FillSolidRect(&rect, RGB(255, 255, 255));
    return;
  }
  itemDc->SetBkColor(m_crBack);
  CMemoryDC dc(itemDc);
  dc.FillSolidRect(&rect, m_bHover ? m_crHoverBack : m_crBack);
  DrawContent(&dc, rect, image);
}

void COrbBmpButton::DrawContent(CDC* dc, const CRect& rect, COrbImage* image) {
  int left = rect.left;
  // With BS_LEFTTEXT image and caption are pushed to the right edge as one block: right 200, text
  // 60 and image 20 give a left of 200 - 85 = 115.
  if (GetStyle() & BS_LEFTTEXT) left = rect.right - (m_nTextWidth + m_nImageWidth + 5);
  image->Draw(dc, left, 0, static_cast<int>(m_nImageWidth * m_fScale), static_cast<int>(m_nImageHeight * m_fScale),
              1.0f);
  if (m_strText.IsEmpty()) return;
  // The offsets are added first, then scaled and truncated: left 0 and an image of 20 at scale 1.5
  // give 25 * 1.5 = 37.5, so 37.
  CRect caption(static_cast<int>((left + m_nImageWidth + 5) * m_fScale),
                static_cast<int>((rect.top + m_nTextOffsetY) * m_fScale), static_cast<int>(rect.right * m_fScale),
                static_cast<int>(rect.bottom * m_fScale));
  dc->FillSolidRect(&caption, m_crBack);
  CFont* oldFont = dc->SelectObject(&m_font);
  CGdiObject* oldBrush = dc->SelectStockObject(WHITE_BRUSH);
  dc->SetTextColor(m_crText);
  dc->DrawText(m_strText, &caption, DT_WORDBREAK | DT_VCENTER);
  if (oldBrush) dc->SelectObject(oldBrush);
  dc->SelectObject(oldFont);
}

void COrbBmpButton::OnMouseMove(UINT, CPoint point) {
  if (HitTest(point)) {
    Default();
    // A leave request is good for one WM_MOUSELEAVE only, so it is made again at each entry, and
    // not at every move while the hover state is already set.
    if (!m_bHover) {
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
      TrackMouseEvent(&track);
      m_bHover = 1;
      Invalidate();
    }
  } else {
    m_bHover = 0;
    Invalidate();
  }
}

LRESULT COrbBmpButton::OnMouseLeave(WPARAM, LPARAM) {
  m_bHover = 0;
  Invalidate();
  return 0;
}

void COrbBmpButton::OnLButtonDown(UINT, CPoint point) {
  // The class's own handling is needed for a press inside, since it captures the mouse and leads
  // to BN_CLICKED on release.
  if (HitTest(point)) {
    Default();
    return;
  }
  if (CWnd* parent = GetParent())
    parent->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y)));
}

void COrbBmpButton::OnLButtonUp(UINT, CPoint point) {
  if (HitTest(point)) {
    // Tests the low two bits of the button type. BS_OWNERDRAW is 11, which has both set, so an
    // owner-drawn button toggles; BS_PUSHBUTTON is 0 and does not.
    if (GetStyle() & 3) m_bChecked = !m_bChecked;
    // Sent after the toggle, so the parent's handler already reads the new m_bChecked.
    if (CWnd* parent = GetParent())
      parent->SendMessage(WM_ORB_BUTTON_CLICKED, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(this));
  }
  // Runs for a release outside the area as well, so that the button gives up a capture it took on
  // the press.
  Default();
}

// DrawItem fills the whole item rectangle itself, so erasing before it would only flicker.
BOOL COrbBmpButton::OnEraseBkgnd(CDC*) { return TRUE; }

BOOL COrbBmpButton::PreTranslateMessage(MSG* msg) {
  // The second press of a double click is turned into an ordinary press, so that fast clicking
  // counts each click.
  if (msg->message == WM_LBUTTONDBLCLK) msg->message = WM_LBUTTONDOWN;
  return CButton::PreTranslateMessage(msg);
}

void COrbBmpButton::PreSubclassWindow() {
  const ULONG_PTR style = GetClassLongPtrW(m_hWnd, GCL_STYLE);
  // The style belongs to the window class, not to this one window, so other windows of the same
  // class in the process are affected too.
  SetClassLongPtrW(m_hWnd, GCL_STYLE, static_cast<LONG_PTR>(style & ~static_cast<ULONG_PTR>(CS_DBLCLKS)));
  CButton::PreSubclassWindow();
}
