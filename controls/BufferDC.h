// Double buffering for one paint: CMemoryDC buffers the clip box of a DC
// and copies it back when it goes; CBufferDC paints a window's whole client
// area off screen and copies it to the window at the end of the paint.
#pragma once

#include "Platform/MFC/Dc.h"

class CWnd;

class CMemoryDC : public CDC {
 public:
  // Buffers the target's clip box (a printing target is drawn on directly),
  // filled with the target's background colour.
  explicit CMemoryDC(CDC* target);
  ~CMemoryDC() override;

 private:
  CDC* m_pTarget;
  CBitmap m_bitmap;
  CBitmap* m_pOldBitmap = nullptr;
  CRect m_rect;
  BOOL m_bMemDC;
};

class CBufferDC : public CPaintDC {
 public:
  explicit CBufferDC(CWnd* window);
  ~CBufferDC() override;
  // Selects the buffer's bitmap again after the state is restored, when
  // m_bReselectBitmap is set.
  BOOL RestoreDC(int savedDc) override;

  BOOL m_bReselectBitmap = FALSE;

 private:
  HDC m_hOutputDC = nullptr;
  HDC m_hAttributeDC = nullptr;
  CRect m_rcClient;
  CDC m_memDC;
  CBitmap m_bitmap;
  HGDIOBJ m_hOldBitmap = nullptr;
};

// Put back what a DC had selected when the guard goes; the pen guard also
// deletes the pen it selected.
class CSelectedObjectGuard {
 public:
  CSelectedObjectGuard(HDC dc, HGDIOBJ object) : m_dc(dc), m_old(::SelectObject(dc, object)) {}
  ~CSelectedObjectGuard() { ::SelectObject(m_dc, m_old); }
  CSelectedObjectGuard(const CSelectedObjectGuard&) = delete;
  CSelectedObjectGuard& operator=(const CSelectedObjectGuard&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

class CSelectedPenGuard {
 public:
  CSelectedPenGuard(HDC dc, HPEN pen) : m_dc(dc), m_pen(pen), m_old(::SelectObject(dc, pen)) {}
  ~CSelectedPenGuard() {
    ::SelectObject(m_dc, m_old);
    ::DeleteObject(m_pen);
  }
  CSelectedPenGuard(const CSelectedPenGuard&) = delete;
  CSelectedPenGuard& operator=(const CSelectedPenGuard&) = delete;

 private:
  HDC m_dc;
  HPEN m_pen;
  HGDIOBJ m_old;
};

// The one-pixel frame along the edges of a width x height client area, in
// the colour; the device context's pen is restored.
void DrawDialogFrame(HDC dc, int width, int height, COLORREF colour);
