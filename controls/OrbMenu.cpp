/*
 * Sizes and paints the items of an owner-drawn popup menu from the record whose address travels in
 * each item's data. Measuring and drawing test that record in the same order, separator, then
 * picture, then text, and share one font made at construction. Drawing an item ends with a repaint
 * of the frame on the menu window itself, outside the item's own device context.
 */
#include "controls/OrbMenu.h"

#include "controls/UIFont.h"
#include "Platform/Gdi.h"
#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Window.h"

COrbMenu::COrbMenu(float scale) : m_fScale(scale) {
  // A negative height asks for character height, not cell height; the cast truncates, so a scale
  // of 1.3 gives -15.
  m_font.CreateFont(static_cast<int>(-12 * scale), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, g_strUIFontFace);
}

COrbMenu::~COrbMenu() = default;

void COrbMenu::MeasureItem(LPMEASUREITEMSTRUCT item) {
  const auto* record = reinterpret_cast<const OrbMenuItem*>(item->itemData);
  if (!record) return;
  if (record->bSeparator) {
    item->itemHeight = 1;
    item->itemWidth = 0;
  } else if (record->hBitmap) {
    item->itemHeight = 220;
    item->itemWidth = 200;
  } else {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    // The text must be measured in the font DrawItemText selects, or the width would not fit what
    // is drawn.
    CFont* old = dc.SelectObject(&m_font);
    CRect rect;
    dc.DrawText(record->strText, &rect, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER);
    dc.SelectObject(old);
    item->itemHeight = static_cast<UINT>(static_cast<int>(30 * m_fScale));
    // The extra 10 pixels make room for the left indent DrawItem gives the text.
    item->itemWidth = static_cast<UINT>(rect.Width() + 10);
  }
}

void COrbMenu::DrawItem(LPDRAWITEMSTRUCT item) {
  const auto* record = reinterpret_cast<const OrbMenuItem*>(item->itemData);
  if (!record || item->itemAction == ODA_FOCUS || !item->hDC) return;
  CDC dc;
  dc.Attach(item->hDC);
  const CRect rect(item->rcItem);
  if (record->bSeparator) {
    FillItemBackground(&dc, rect, FALSE);
    CPen pen(PS_SOLID, 1, m_crSeparator);
    CPen* old = dc.SelectObject(&pen);
    // With the measured height of 1 the half is 0, so the line falls on rect.top.
    const int middle = rect.top + rect.Height() / 2;
    dc.MoveTo(rect.left + 10, middle);
    dc.LineTo(rect.right, middle);
    dc.SelectObject(old);
  } else if (record->hBitmap) {
    Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromHBITMAP(record->hBitmap, nullptr);
    {
      Gdiplus::Graphics graphics(item->hDC);
      graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighSpeed);
      graphics.SetInterpolationMode(Gdiplus::InterpolationModeDefault);
      graphics.DrawImage(bitmap, 10, 10);
    }
    // FromHBITMAP made a new object that is deleted here, after the inner block has ended the
    // Graphics that drew it; the record's HBITMAP is left alone.
    delete bitmap;
  } else {
    const BOOL selected = (item->itemState & ODS_SELECTED) != 0;
    const BOOL disabled = (item->itemState & ODS_GRAYED) != 0;
    FillItemBackground(&dc, rect, selected);
    CRect text = rect;
    text.left += 10;
    DrawItemText(&dc, text, record->strText, selected, disabled);
  }
  // The context belongs to the menu; without Detach the CDC destructor would delete it.
  dc.Detach();
  PaintMenuFrame();
}

void COrbMenu::FillItemBackground(CDC* dc, const RECT& rect, BOOL selected) {
  CBrush brush(selected ? m_crSelectedBack : m_crBack);
  CBrush* old = dc->SelectObject(&brush);
  dc->PatBlt(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, PATCOPY);
  dc->SelectObject(old);
}

void COrbMenu::DrawItemText(CDC* dc, const RECT& rect, const CString& text, BOOL selected, BOOL disabled) {
  CFont* old = dc->SelectObject(&m_font);
  dc->SetBkMode(TRANSPARENT);
  // Disabled wins over selected, so a greyed item keeps its grey text under the highlight.
  dc->SetTextColor(disabled ? m_crDisabledText : selected ? m_crSelectedText : m_crText);
  CRect area(rect);
  dc->DrawText(text, &area, DT_VCENTER | DT_SINGLELINE);
  dc->SelectObject(old);
}

void COrbMenu::PaintMenuFrame() {
  // Only the menu this thread shows: another thread's open menu is not ours
  // to paint.
  const DWORD thread = GetCurrentThreadId();
  HWND menu = nullptr;
  for (HWND window = FindWindowExW(nullptr, nullptr, POPUPMENU_CLASSW, nullptr); window;
       window = FindWindowExW(nullptr, window, POPUPMENU_CLASSW, nullptr)) {
    if (GetWindowThreadProcessId(window, nullptr) == thread) {
      menu = window;
      break;
    }
  }
  if (!menu) return;
  HDC dc = GetWindowDC(menu);
  if (!dc) return;
  RECT rect;
  GetWindowRect(menu, &rect);
  // A window DC has its origin at the window's corner, so the screen rectangle is moved to (0, 0).
  rect = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
  ExcludeClipRect(dc, rect.left + 5, rect.top + 5, rect.right - 5, rect.bottom - 5);
  HBRUSH back = CreateSolidBrush(m_crBack);
  FillRect(dc, &rect, back);
  DeleteObject(back);
  SelectClipRgn(dc, nullptr);
  ExcludeClipRect(dc, rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1);
  // A system colour brush is owned by the system and must not be deleted, unlike the brush above.
  FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNSHADOW));
  SelectClipRgn(dc, nullptr);
  ReleaseDC(menu, dc);
}
