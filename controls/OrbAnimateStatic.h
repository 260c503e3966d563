// A static that plays an animated image, frame by frame on its owner's
// timer 101, with a text beside it.
#pragma once

#include <memory>
#include <vector>

#include "controls/OrbImage.h"
#include "Platform/MFC/Button.h"
#include "Platform/MFC/GdiObject.h"

class COrbAnimateStatic : public CStatic {
 public:
  static constexpr UINT_PTR kFrameTimer = 101;

  COrbAnimateStatic();
  ~COrbAnimateStatic() override;

  // Adds the image (its frames become the animation) and sizes the static
  // to image + 5 + label by the image's height.
  void LoadImage(const CString& path, const CString& label);
  // "Pretendard", 18 pixels, bold.
  void SetTextFont();

  bool m_bSingleImage = false;
  int m_nFrameCount = 0;
  bool m_bTransparent = false;
  int m_nPixelOffsetMode = 0;
  int m_nInterpolationMode = 0;
  COLORREF m_crBack = 0x000000;
  int m_nCurrentFrame = 0;
  CFont m_font;
  COLORREF m_crText = 0x000000;
  CString m_strText;
  int m_nTextHeight = 0;
  std::vector<std::unique_ptr<COrbImage>> m_images;

 protected:
  void OnTimer(UINT_PTR id);
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  int TextWidth(const CString& text);
  DECLARE_MESSAGE_MAP()
};
