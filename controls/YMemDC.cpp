/*
 * Redirects drawing to a bitmap and copies it to the target on destruction, so the target must
 * outlive this object.
 */
#include "controls/YMemDC.h"

CYMemDC::CYMemDC(CDC* target, const CRect& rect)
    : m_pTarget(target), m_rect(rect), m_bMemDC(!target->IsPrinting()) {
  if (!m_bMemDC) {
    m_bPrinting = target->m_bPrinting;
    m_hDC = target->m_hDC;
    m_hAttribDC = target->m_hAttribDC;
    return;
  }
  CreateCompatibleDC(target);
  // The bitmap is sized in device pixels; the rectangle returns to logical units for the origin
  // and the final copy.
  target->LPtoDP(&m_rect);
  m_bitmap.CreateCompatibleBitmap(target, m_rect.Width(), m_rect.Height());
  m_pOldBitmap = SelectObject(&m_bitmap);
  SetMapMode(target->GetMapMode());
  SetWindowExt(target->GetWindowExt());
  SetViewportExt(target->GetViewportExt());
  target->DPtoLP(&m_rect);
  SetWindowOrg(m_rect.left, m_rect.top);
}

CYMemDC::~CYMemDC() {
  if (m_bMemDC) {
    m_pTarget->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left, m_rect.top,
                      SRCCOPY);
    SelectObject(m_pOldBitmap);
  } else {
    // These handles are the target's; cleared, they are not deleted by the base destructor.
    m_hDC = m_hAttribDC = nullptr;
  }
  if (m_bitmap.GetSafeHandle()) m_bitmap.DeleteObject();
}
