/*
 * Paints a rounded button completely in its own paint handler. The shape and image are composed
 * with GDI+ in an off-screen bitmap, which is copied to the window in one go, and the caption is
 * then drawn over it with GDI. The fields are read afresh at each paint, so a change shows once
 * the button is invalidated.
 */
#include "controls/OrbRoundCornerButton.h"

#include "controls/OrbImage.h"
#include "controls/UIFont.h"
#include "OrbCommon/ButtonDrawing.h"
#include "Platform/Gdi.h"
#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"

BEGIN_MESSAGE_MAP(COrbRoundCornerButton, COrbButtonBase)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

namespace {

// Lets CreateRoundRectPath build its figure in a GDI+ path; the path is public so that OnPaint can
// fill and outline it.
class PathFigures : public OrbCommon::IGraphicsPath {
 public:
  int Reset() override { return path.Reset(); }
  int AddArc(int x, int y, int width, int height, float startAngle, float sweepAngle) override {
    return path.AddArc(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y), static_cast<Gdiplus::REAL>(width),
                       static_cast<Gdiplus::REAL>(height), startAngle, sweepAngle);
  }
  int CloseFigure() override { return path.CloseFigure(); }
  Gdiplus::GraphicsPath path;
};

}  // namespace

// The place worked out for an earlier caption stays in use; set m_fTextX and m_fTextY to -1 to
// centre the new one.
void COrbRoundCornerButton::SetButtonText(const CString& text) {
  m_strText = text;
  Invalidate();
}

void COrbRoundCornerButton::SetImage(const CString& relativePath, int x, int y) {
  COrbImage folder;  // fills the program's folder
  m_strImagePath = g_strModuleFolder + relativePath;
  m_nImageX = x;
  m_nImageY = y;
  Invalidate();
}

BOOL COrbRoundCornerButton::OnEraseBkgnd(CDC*) { return TRUE; }

void COrbRoundCornerButton::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  if (w <= 0 || h <= 0) return;
  {
    // The inner block ends every GDI+ object, including the Graphics on the window's DC, before
    // GDI draws text on that DC.
    Gdiplus::Bitmap bitmap(w, h, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&bitmap);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    PathFigures figures;
    // The one-pixel inset leaves room for the outline inside the bitmap; a radius of 6 is passed
    // as 12.
    CreateRoundRectPath(figures, 1, 1, w - 2, h - 2, 2 * m_nRadius);
    Gdiplus::SolidBrush outer{Gdiplus::Color(m_argbOuter)};
    // Shows only in the corners outside the rounded path, so it should match what surrounds the
    // button.
    graphics.FillRectangle(&outer, 0, 0, w, h);
    Gdiplus::SolidBrush fill{Gdiplus::Color(m_bHovered ? m_argbHoverFill : m_argbFill)};
    graphics.FillPath(&fill, &figures.path);
    if (!m_strImagePath.IsEmpty()) {
      Gdiplus::Image image(m_strImagePath.GetString());
      // The file is opened at each paint; one that cannot be loaded leaves the button without a
      // picture.
      if (image.GetLastStatus() == Gdiplus::Ok)
        graphics.DrawImage(&image, m_nImageX, m_nImageY, static_cast<int>(image.GetWidth() * m_fImageScale),
                           static_cast<int>(image.GetHeight() * m_fImageScale));
    }
    Gdiplus::Pen outline{Gdiplus::Color(m_argbOutline), 1.0f};
    graphics.DrawPath(&outline, &figures.path);
    Gdiplus::Graphics window(dc.GetSafeHdc());
    window.DrawImage(&bitmap, 0, 0);
  }
  CFont font;
  const BOOL made = font.CreateFont(m_nFontHeight, 0, 0, 0, m_bBold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0,
                                    g_strUIFontFace);
  CFont* old = made ? dc.SelectObject(&font) : nullptr;
  dc.SetTextColor(m_crText);
  dc.SetBkMode(TRANSPARENT);
  const CSize size = dc.GetTextExtent(m_strText);
  // With a width of 120 and a text 50 wide this stores 35. The result replaces the -1, so later
  // paints reuse it even if the button is resized.
  if (m_fTextX == -1.0f) m_fTextX = static_cast<float>((w - size.cx) / 2);
  if (m_fTextY == -1.0f) m_fTextY = static_cast<float>((h - size.cy) / 2 - 1);
  const int x = static_cast<int>(m_fTextX), y = static_cast<int>(m_fTextY);
  if (made) {
    CRect caption(x, y, x + size.cx, y + size.cy);
    dc.DrawText(m_strText, &caption, DT_CENTER | DT_NOCLIP);
    // The font is destroyed before the paint DC, being declared after it, so it must be deselected
    // first.
    dc.SelectObject(old);
  } else {
    dc.TextOut(x, y, m_strText);
  }
}

// Copies fields without invalidating; the caller must trigger the repaint.
void RoundCornerButtonStyle::ApplyTo(COrbRoundCornerButton& button) const {
  button.m_nRadius = radius;
  button.m_crText = text;
  button.m_argbFill = fill;
  button.m_argbOuter = outer;
  button.m_argbHoverFill = hoverFill;
  button.m_argbOutline = outline;
  button.m_nFontHeight = fontHeight;
  button.m_bBold = bold;
  button.m_fTextX = textX;
  button.m_fTextY = textY;
  button.m_fImageScale = imageScale;
}
