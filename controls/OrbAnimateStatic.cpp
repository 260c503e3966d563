/*
 * Plays either the frames of one image or a list of images, one per step, and draws a text beside
 * the picture. LoadImage selects the first mode and sets the frame count. Each tick of the frame
 * timer advances m_nCurrentFrame and invalidates the window, and OnPaint draws whatever that index
 * selects. The timer is not started here; the owner does that.
 */
#include "controls/OrbAnimateStatic.h"

#include "controls/BufferDC.h"
#include "controls/UIFont.h"
#include "Platform/Gdi.h"
#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"

BEGIN_MESSAGE_MAP(COrbAnimateStatic, CStatic)
  ON_WM_TIMER()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

COrbAnimateStatic::COrbAnimateStatic() = default;
COrbAnimateStatic::~COrbAnimateStatic() = default;

int COrbAnimateStatic::TextWidth(const CString& text) {
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* old = m_font.GetSafeHandle() ? dc.SelectObject(&m_font) : nullptr;
  const int width = dc.GetTextExtent(text).cx;
  if (old) dc.SelectObject(old);
  return width;
}

void COrbAnimateStatic::LoadImage(const CString& path, const CString& label) {
  auto image = std::make_unique<COrbImage>();
  image->m_nPixelOffsetMode = m_nPixelOffsetMode;
  image->m_nInterpolationMode = m_nInterpolationMode;
  image->Load(path);
  // The plain pointer is taken before the move empties the unique_ptr; the vector then owns the
  // image.
  COrbImage* loaded = image.get();
  m_images.push_back(std::move(image));
  loaded->LoadFrameInfo();
  m_nFrameCount = static_cast<int>(loaded->m_nFrameCount);
  m_bSingleImage = true;
  const bool usable = loaded->IsUsable();
  const int width = usable ? loaded->m_nWidth : -1;
  const int height = usable ? loaded->m_nHeight : -1;
  const int labelWidth = label.IsEmpty() ? 0 : TextWidth(label);
  // An image 48 wide with a label of 60 gives 48 + 60 + 5 = 113.
  SetWindowPos(nullptr, 0, 0, width + labelWidth + 5, height, SWP_NOZORDER | SWP_NOMOVE);
}

void COrbAnimateStatic::SetTextFont() {
  CreateUIFont(m_font, 18, FW_BOLD, _T("Pretendard"));
  m_nTextHeight = GetFontTextHeight(&m_font);
}

void COrbAnimateStatic::OnTimer(UINT_PTR id) {
  if (id != kFrameTimer) return;
  if (m_bSingleImage) {
    // Without frames the remainder below would divide by zero.
    if (m_nFrameCount == 0) return;
    // The index wraps: with 12 frames, 11 is followed by 0.
    m_nCurrentFrame = (m_nCurrentFrame + 1) % m_nFrameCount;
  } else {
    if (m_images.empty()) return;
    m_nCurrentFrame = (m_nCurrentFrame + 1) % static_cast<int>(m_images.size());
  }
  Invalidate();
}

// Answering TRUE keeps the system from erasing first, which would flicker between frames.
BOOL COrbAnimateStatic::OnEraseBkgnd(CDC*) { return TRUE; }

void COrbAnimateStatic::OnPaint() {
  CBufferDC dc(this);
  CRect client;
  GetClientRect(&client);
  if (!m_bTransparent) dc.FillSolidRect(&client, m_crBack);
  int imageWidth = 0, imageHeight = 0;
  COrbImage* image = nullptr;
  if (m_bSingleImage && !m_images.empty()) {
    image = m_images.front().get();
    // The frame is selected in the shared GDI+ image just before drawing, so the paint shows the
    // current index and a missed paint does no harm.
    if (image->m_pImage && image->m_pFrameDimensions && image->m_nFrameCount)
      image->m_pImage->SelectActiveFrame(&Gdiplus::FrameDimensionTime, static_cast<UINT>(m_nCurrentFrame));
  } else if (m_nCurrentFrame < static_cast<int>(m_images.size())) {
    image = m_images[static_cast<std::size_t>(m_nCurrentFrame)].get();
  }
  const bool right = GetStyle() & SS_RIGHT;
  if (image && image->m_pImage) {
    imageWidth = image->m_nWidth;
    imageHeight = image->m_nHeight;
    int x = 0;
    if (!m_bSingleImage && right) {
      // The picture stands left of the right-aligned text with a gap of 10: in a client 200 wide,
      // an image of 48 and a text of 60 give 200 - 48 - 70 = 82.
      x = client.Width() - imageWidth;
      if (!m_strText.IsEmpty()) x -= TextWidth(m_strText) + 10;
    }
    image->Draw(&dc, x, 0, client.Width(), client.Height(), 1.0f);
  }
  if (m_strText.IsEmpty()) return;
  CFont* old = m_font.GetSafeHandle() ? dc.SelectObject(&m_font) : nullptr;
  dc.SetTextColor(m_crText);
  dc.SetBkMode(TRANSPARENT);
  CRect text = client;
  // Centres the text on the image's height, not on the window's: 48 and a text height of 18 give a
  // top of 15.
  text.top = (imageHeight - m_nTextHeight) / 2;
  if (right) {
    dc.DrawText(m_strText, &text, DT_SINGLELINE | DT_RIGHT);
  } else {
    text.left = imageWidth + 5;
    dc.DrawText(m_strText, &text, DT_SINGLELINE | DT_LEFT);
  }
  if (old) dc.SelectObject(old);
}
