/*
 * Both classes draw into a memory bitmap and copy it to the real device context in their
 * destructors, so the result appears only when the object goes. Handles borrowed or swapped along
 * the way must be put back before the base destructors run.
 */
#include "controls/BufferDC.h"

#include "Platform/MFC/Wnd.h"

CMemoryDC::CMemoryDC(CDC* target) : m_pTarget(target), m_bMemDC(!target->IsPrinting()) {
  target->GetClipBox(&m_rect);
  if (m_bMemDC) {
    CreateCompatibleDC(target);
    // The bitmap is sized in pixels, so the box is converted to device units and, once the mapping
    // is copied, back to logical ones.
    target->LPtoDP(&m_rect);
    m_bitmap.CreateCompatibleBitmap(target, m_rect.Width(), m_rect.Height());
    m_pOldBitmap = SelectObject(&m_bitmap);
    SetMapMode(target->GetMapMode());
    SetWindowExt(target->GetWindowExt());
    SetViewportExt(target->GetViewportExt());
    target->DPtoLP(&m_rect);
    SetWindowOrg(m_rect.left, m_rect.top);
  } else {
    m_bPrinting = target->m_bPrinting;
    m_hDC = target->m_hDC;
    m_hAttribDC = target->m_hAttribDC;
  }
  FillSolidRect(&m_rect, target->GetBkColor());
}

CMemoryDC::~CMemoryDC() {
  if (m_bMemDC) {
    m_pTarget->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left, m_rect.top,
                      SRCCOPY);
    SelectObject(m_pOldBitmap);
  } else {
    // These handles belong to the target; clearing them keeps the base destructor from deleting
    // them.
    m_hDC = m_hAttribDC = nullptr;
  }
  if (m_bitmap.GetSafeHandle()) m_bitmap.DeleteObject();
}

CBufferDC::CBufferDC(CWnd* window) : CPaintDC(window) {
  if (!window || !m_hDC) return;
  m_hOutputDC = m_hDC;
  m_hAttributeDC = m_hAttribDC;
  window->GetClientRect(&m_rcClient);
  m_memDC.CreateCompatibleDC(this);
  m_bitmap.CreateCompatibleBitmap(this, m_rcClient.Width(), m_rcClient.Height());
  m_hOldBitmap = ::SelectObject(m_memDC, m_bitmap);
  // From here on, drawing on this object goes to the buffer.
  m_hDC = m_hAttribDC = m_memDC.m_hDC;
}

CBufferDC::~CBufferDC() {
  // Null when the constructor returned early.
  if (!m_hOutputDC) return;
  ::BitBlt(m_hOutputDC, m_rcClient.left, m_rcClient.top, m_rcClient.Width(), m_rcClient.Height(), m_memDC, 0, 0,
           SRCCOPY);
  ::SelectObject(m_memDC, m_hOldBitmap);
  m_bitmap.DeleteObject();
  m_hDC = m_hOutputDC;
  m_hAttribDC = m_hAttributeDC;
  m_memDC.DeleteDC();
}

BOOL CBufferDC::RestoreDC(int savedDc) {
  const BOOL restored = CPaintDC::RestoreDC(savedDc);
  if (m_bReselectBitmap && m_bitmap.GetSafeHandle()) ::SelectObject(m_hDC, m_bitmap);
  return restored;
}

void DrawDialogFrame(HDC dc, int width, int height, COLORREF colour) {
  // LineTo leaves out its end point; each next line starts there, so the corners are filled.
  CSelectedPenGuard pen(dc, ::CreatePen(PS_SOLID, 1, colour));
  ::MoveToEx(dc, width - 1, 0, nullptr);
  ::LineTo(dc, 0, 0);
  ::LineTo(dc, 0, height - 1);
  ::LineTo(dc, width - 1, height - 1);
  ::LineTo(dc, width - 1, 0);
}
