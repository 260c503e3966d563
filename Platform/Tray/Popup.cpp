/*
 * Shows a layered window whose life is driven by one 20 ms timer: Show creates it and enters the
 * expanding or the showing state, and OnTimer compares the time since Enter with the delays to
 * move it on until Close. Painting is separate: OnPaint has the theme fill the background and then
 * draws the items in the order they were added, while HitTest walks them backwards so that a click
 * finds the one on top. Size and position are read only when Show creates the window; after Close
 * it can be shown again.
 */
#include "Platform/Tray/Popup.h"

#include <algorithm>

#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/Layered.h"

namespace {

constexpr UINT_PTR kStepTimer = 1;
constexpr UINT kStepMs = 20;

}  // namespace

CXTPPopupItem::CXTPPopupItem(const RECT& rect, std::unique_ptr<Gdiplus::Image> image, int id)
    : m_rect(rect), m_id(id), m_image(std::move(image)) {}

CXTPPopupItem::CXTPPopupItem(const RECT& rect, HBITMAP bitmap, int id) : m_rect(rect), m_id(id) {
  // Kept as an image with the bitmap's alpha.
  Platform::Pixels pixels;
  // When the capture fails or is empty the item stays without an image, and Draw then does
  // nothing.
  if (bitmap && Platform::CaptureBitmap(bitmap, &pixels) && pixels.width > 0 && pixels.height > 0) {
    auto image = std::make_unique<Gdiplus::Bitmap>(pixels.width, pixels.height, Gdiplus::PixelFormat32bppARGB);
    for (int y = 0; y < pixels.height; ++y)
      for (int x = 0; x < pixels.width; ++x) {
        // Rows follow each other without padding: with a width of 16, pixel (3, 2) is entry 2 * 16
        // + 3 = 35.
        const DWORD p = pixels.argb[static_cast<size_t>(y) * pixels.width + x];
        image->SetPixel(x, y, Gdiplus::Color(static_cast<BYTE>(p >> 24), static_cast<BYTE>(p >> 16),
                                             static_cast<BYTE>(p >> 8), static_cast<BYTE>(p)));
      }
    m_image = std::move(image);
  }
  // Deleted even when the capture failed, so the caller must not use the handle again; the image
  // holds its own copy of the pixels.
  if (bitmap) DeleteObject(bitmap);
}

CXTPPopupItem::~CXTPPopupItem() = default;

void CXTPPopupItem::Draw(CDC* dc) const {
  const int width = m_rect.right - m_rect.left;
  const int height = m_rect.bottom - m_rect.top;
  if (!m_image) return;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  graphics.DrawImage(m_image.get(), static_cast<INT>(m_rect.left), static_cast<INT>(m_rect.top), width, height);
}

void CXTPPopupThemeMSN::DrawBackground(CDC* dc, CXTPPopupControl*, const RECT& client) {
  HBRUSH body = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc->GetSafeHdc(), &client, body);
  DeleteObject(body);
  HBRUSH band = CreateSolidBrush(RGB(214, 227, 247));
  const RECT top{client.left, client.top, client.right, client.top + 4};
  FillRect(dc->GetSafeHdc(), &top, band);
  DeleteObject(band);
  HBRUSH frame = CreateSolidBrush(RGB(152, 172, 204));
  // Right and bottom lie outside a RECT, hence the - 1 for the far edges. The frame is drawn last
  // and covers the band's top row, leaving three of its four.
  const RECT edges[] = {{client.left, client.top, client.right, client.top + 1},
                        {client.left, client.bottom - 1, client.right, client.bottom},
                        {client.left, client.top, client.left + 1, client.bottom},
                        {client.right - 1, client.top, client.right, client.bottom}};
  for (const RECT& edge : edges) FillRect(dc->GetSafeHdc(), &edge, frame);
  DeleteObject(frame);
}

BEGIN_MESSAGE_MAP(CXTPPopupControl, CWnd)
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CXTPPopupControl::CXTPPopupControl() : m_theme(std::make_unique<CXTPPopupThemeMSN>()) {}

CXTPPopupControl::~CXTPPopupControl() { Close(); }

// The pointer stays valid until RemoveAllItems or the control's end: a growing vector moves the
// unique_ptrs, not the items.
CXTPPopupItem* CXTPPopupControl::AddItem(std::unique_ptr<CXTPPopupItem> item) {
  m_items.push_back(std::move(item));
  if (m_hWnd) Invalidate(FALSE);
  return m_items.back().get();
}

void CXTPPopupControl::RemoveAllItems() {
  m_items.clear();
  if (m_hWnd) Invalidate(FALSE);
}

CXTPPopupItem* CXTPPopupControl::HitTest(POINT client) const {
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    const RECT& r = (*it)->GetRect();
    if (client.x >= r.left && client.x < r.right && client.y >= r.top && client.y < r.bottom) return it->get();
  }
  return nullptr;
}

void CXTPPopupControl::SetTheme(std::unique_ptr<CXTPPopupThemeMSN> theme) {
  // Null brings back the default look, so OnPaint can use m_theme unchecked.
  m_theme = theme ? std::move(theme) : std::make_unique<CXTPPopupThemeMSN>();
  if (m_hWnd) Invalidate(FALSE);
}

BOOL CXTPPopupControl::Show(CWnd* parent) {
  if (m_hWnd) return FALSE;
  if (!CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED, nullptr, u"", WS_POPUP, m_position.x,
                m_position.y, m_size.cx, m_size.cy, parent ? parent->GetSafeHwnd() : nullptr, nullptr))
    return FALSE;
  const bool fade = m_animation == kPopupAnimationFade && m_animateDelay > 0;
  // The alpha is set before ShowWindow, so a fading window does not flash up opaque first.
  SetAlpha(fade ? 0 : m_transparency);
  Enter(fade ? kPopupExpanding : kPopupShowing);
  ShowWindow(SW_SHOWNOACTIVATE);
  SetTimer(kStepTimer, kStepMs, nullptr);
  return TRUE;
}

// Harmless without a window. m_state is written after DestroyWindow has run PostNcDestroy, so a
// derived PostNcDestroy must not delete the object.
void CXTPPopupControl::Close() {
  if (m_hWnd) DestroyWindow();
  m_state = kPopupClosed;
}

void CXTPPopupControl::PostNcDestroy() {
  m_hWnd = nullptr;
  m_state = kPopupClosed;
}

void CXTPPopupControl::Enter(int state) {
  m_state = state;
  m_stateSince = GetTickCount64();
}

void CXTPPopupControl::SetAlpha(BYTE alpha) {
  m_alpha = alpha;
  SetLayeredWindowAttributes(m_hWnd, 0, alpha, LWA_ALPHA);
}

void CXTPPopupControl::OnTimer(UINT_PTR id) {
  if (id != kStepTimer) return;
  // Measured by the clock and not by counting ticks, so late timer messages do not stretch a fade.
  const ULONGLONG elapsed = GetTickCount64() - m_stateSince;
  auto faded = [&](ULONGLONG part) {
    // With a transparency of 200 and a delay of 300, 150 ms give 200 * 150 / 300 = 100. The delay
    // is not zero here, since both callers take their other branch once elapsed reaches it.
    return static_cast<BYTE>(m_transparency * std::min<ULONGLONG>(part, m_animateDelay) / m_animateDelay);
  };
  switch (m_state) {
    case kPopupExpanding:
      if (elapsed >= m_animateDelay) {
        SetAlpha(m_transparency);
        Enter(kPopupShowing);
      } else {
        SetAlpha(faded(elapsed));
      }
      break;
    case kPopupShowing:
      if (elapsed >= m_showDelay) {
        if (m_animation == kPopupAnimationFade && m_animateDelay > 0) Enter(kPopupCollapsing);
        else Close();
      }
      break;
    case kPopupCollapsing:
      if (elapsed >= m_animateDelay) Close();
      else SetAlpha(static_cast<BYTE>(m_transparency - faded(elapsed)));
      break;
    default: break;
  }
}

void CXTPPopupControl::OnPaint() {
  CPaintDC dc(this);
  RECT client;
  GetClientRect(&client);
  m_theme->DrawBackground(&dc, this, client);
  for (const auto& item : m_items) item->Draw(&dc);
}

void CXTPPopupControl::OnLButtonDown(UINT, CPoint point) {
  if (CXTPPopupItem* item = HitTest(point); item && item->GetID() == kPopupCloseItem) Close();
}
