// Double buffering of one rectangle of a DC: drawn off screen, copied back
// when it goes. The rectangle is not pre-filled; a printing target is drawn
// on directly.
#pragma once

#include "Platform/MFC/Dc.h"

class CYMemDC : public CDC {
 public:
  CYMemDC(CDC* target, const CRect& rect);
  ~CYMemDC() override;
  CYMemDC(const CYMemDC&) = delete;
  CYMemDC& operator=(const CYMemDC&) = delete;

 private:
  CDC* m_pTarget;
  CRect m_rect;
  CBitmap m_bitmap;
  CBitmap* m_pOldBitmap = nullptr;
  BOOL m_bMemDC;
};
