/*
 * Runs a window that draws its caption inside the client area, either top-level or as a child of a
 * host; the constructor's parent decides which. Create builds the caption and footer helpers, then
 * the window, and WM_CREATE ties the handle to the object. From then on StaticProc passes messages
 * to the virtual WindowProc, which deals with sizing, hit testing, hover, close keys and painting.
 * The hovered button, kept in the caption bar, links mouse movement to clicks and drawing. Derived
 * classes add content through OnCreate, OnSize and OnPaintContent.
 */
#include "loginsdk/CustomWindow.h"

#include "Platform/Debug/Debug.h"
#include "Platform/Gdi.h"
#include "Platform/Win32/Module.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/Desktop.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Layered.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Placement.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"
#include "loginsdk/DrawUtil.h"
#include "loginsdk/LoginImageSet.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/SdkConfiguration.h"

namespace LoginSDK {

namespace {

constexpr char16_t kClassName[] = u"LOGINSDK_BASE_WINDOW";
constexpr COLORREF kWhite = 0x00FFFFFF;

bool KeyDown(int key) { return GetKeyState(key) < 0; }

POINT CursorInClient(HWND window) {
  POINT point{};
  GetCursorPos(&point);
  ScreenToClient(window, &point);
  return point;
}

void Fill(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// Draws nothing unless both icons are there, so a button cannot appear in one state and vanish in
// the other.
void DrawButton(HDC dc, const RECT& rect, HICON normal, HICON hover, bool hovered) {
  if (!normal || !hover) return;
  DrawIconCentered(dc, rect, hovered ? hover : normal);
}

}  // namespace

CustomWindow::CustomWindow(HWND parent) : m_parent(parent), m_topLevel(parent == nullptr) {}

// Clears the back pointer, so a window that outlives this object gets default handling for its
// later messages. Destroying the window is the work of DestroyPanelWindow.
CustomWindow::~CustomWindow() {
  m_captionBar.reset();
  m_footer.reset();
  if (m_hWnd && IsWindow(m_hWnd)) {
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    m_hWnd = nullptr;
  }
}

// The helpers come first because CreateWindowExW sends WM_CREATE before it returns, and that
// handler already uses the caption bar. StaticProc fills m_hWnd, so the return value is not kept.
// No style here includes WS_VISIBLE, so the window starts hidden.
void CustomWindow::Create(HWND parent) {
  if (m_topLevel) m_captionBar = std::make_unique<CaptionBar>(this);
  m_footer = std::make_unique<FooterLink>(this);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_NOCLOSE;
  wc.lpfnWndProc = &CustomWindow::StaticProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = LoginImageSet::GetInstance().GetWindowIcon();
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // an existing class is reused

  const SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  int32_t width = 0, height = 0;
  configuration.GetWindowSize(width, height);
  const std::u16string title = configuration.GetWindowTitle();
  if (m_topLevel) {
    CreateWindowExW(WS_EX_APPWINDOW, kClassName, title.c_str(), WS_THICKFRAME, CW_USEDEFAULT, CW_USEDEFAULT, width,
                    height, nullptr, nullptr, wc.hInstance, this);
  } else if (configuration.GetIsLayerStyle()) {
    HWND window = CreateWindowExW(WS_EX_LAYERED, kClassName, title.c_str(), WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT,
                                  width, height, parent, nullptr, wc.hInstance, this);
    // A layered window does not appear until its attributes are set. With LWA_ALPHA alone the
    // white colour key has no effect, and 255 means fully opaque.
    SetLayeredWindowAttributes(window, kWhite, 255, LWA_ALPHA);
  } else {
    CreateWindowExW(0, kClassName, title.c_str(), WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT, width, height, parent,
                    nullptr, wc.hInstance, this);
  }
  m_created = true;
}

// Messages sent before WM_CREATE, such as WM_NCCREATE and the first WM_NCCALCSIZE, find no stored
// pointer and get default handling. WM_DESTROY drops the pointer, so WM_NCDESTROY after it does
// not reach the object either.
LRESULT CustomWindow::StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_DESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return DefWindowProcW(window, message, wParam, lParam);
  } else if (message == WM_PARENTNOTIFY) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  auto* self = reinterpret_cast<CustomWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  self->m_hWnd = window;
  return self->WindowProc(message, wParam, lParam);
}

void CustomWindow::GetClientArea(RECT& rect) {
  GetClientRect(m_hWnd, &rect);
  if (m_topLevel && m_captionBar) rect.top = m_captionBar->GetCaptionRect().bottom;
}

// Text given to a child window, or before Create has built the caption bar, is dropped rather than
// kept for later.
void CustomWindow::SetCaptionText(const std::u16string& text) {
  if (!m_topLevel || !m_captionBar || text == m_captionText) return;
  m_captionText = text;
  const RECT caption = m_captionBar->GetCaptionRect();
  InvalidateRect(m_hWnd, &caption, FALSE);
}

void CustomWindow::SetFooterText(const std::u16string& text) {
  if (!m_footer || text == m_footerText) return;
  m_footerText = text;
  const RECT footer = m_footer->GetFooterRect();
  InvalidateRect(m_hWnd, &footer, FALSE);
}

// Detaches the object before DestroyWindow, so messages sent during destruction do not run
// WindowProc with its helpers already freed.
void CustomWindow::DestroyPanelWindow() {
  m_captionBar.reset();
  m_footer.reset();
  if (m_hWnd) {
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
  }
  m_hWnd = nullptr;
}

LRESULT CustomWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const bool withCaption = m_topLevel && m_captionBar;
  switch (message) {
    case WM_CREATE: {
      if (withCaption) {
        LoginImageSet::GetInstance().SetFolderForDpi(m_hWnd, 0);
        m_captionBar->m_closeShown = true;
        m_captionBar->m_minimizeShown = true;
      }
      RECT rect{};
      GetWindowRect(m_hWnd, &rect);
      // The flags make the call ignore the rectangle; what counts is SWP_FRAMECHANGED. It has the
      // system send WM_NCCALCSIZE again now that the back pointer is stored, so CalcNonClient can
      // shape the frame. The first calculation ran before WM_CREATE and used the default frame.
      SetWindowPos(m_hWnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
      OnCreate();
      break;
    }
    case WM_SIZE: OnSize(message, wParam, lParam); break;
    case WM_ACTIVATE:
      if (withCaption) {
        const RECT caption = m_captionBar->GetCaptionRect();
        InvalidateRect(m_hWnd, &caption, FALSE);
      }
      if (m_footer) {
        const RECT footer = m_footer->GetFooterRect();
        InvalidateRect(m_hWnd, &footer, FALSE);
      }
      break;
    case WM_PAINT: Paint(); return 0;
    case WM_CLOSE: ShowWindow(m_hWnd, SW_HIDE); return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      const SdkConfiguration& configuration = SdkConfiguration::GetInstance();
      int32_t width = 0, height = 0;
      configuration.GetWindowSize(width, height);
      info->ptMinTrackSize = {width, height};
      info->ptMaxTrackSize.x = configuration.GetMaxWidth();
      return 0;
    }
    case WM_NCCALCSIZE:
      if (m_topLevel && wParam) {
        CalcNonClient(*reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam));
        return 0;
      }
      break;
    case WM_DESTROY: return 0;
    case WM_NCHITTEST: return HitTest(wParam, lParam);
    case WM_NCMOUSEMOVE: UpdateButtonHover(); break;
    // HitTest reports the buttons as HTCAPTION, so DefWindowProc would answer this press with its
    // move loop, and the release handled below would be lost to it.
    case WM_NCLBUTTONDOWN:
      if (withCaption && m_captionBar->m_hoveredButton != 0) return 0;
      break;
    case WM_NCLBUTTONUP:
      if (withCaption) {
        // 3 is close, 1 minimise and 0 no button, as UpdateButtonHover sets them. The release acts
        // on the last hovered button and does not test the point again.
        if (m_captionBar->m_hoveredButton == 3) {
          OnCloseButton(message);
          return 0;
        }
        if (m_captionBar->m_hoveredButton == 1) {
          ShowWindow(m_hWnd, SW_MINIMIZE);
          return 0;
        }
      }
      break;
    case WM_KEYDOWN:
      if (wParam == 'W' && KeyDown(VK_CONTROL) && !KeyDown(VK_SHIFT) && !KeyDown(VK_MENU))
        OnCloseKey(message, wParam, lParam);
      break;
    case WM_SYSKEYDOWN:
      if (wParam == VK_ESCAPE || (wParam == VK_F4 && KeyDown(VK_MENU))) OnCloseKey(message, wParam, lParam);
      break;
    case WM_MOUSEMOVE:
      if (m_footer && m_footer->UpdateHover(CursorInClient(m_hWnd))) {
        const RECT footer = m_footer->GetFooterRect();
        InvalidateRect(m_hWnd, &footer, FALSE);
      }
      break;
    case WM_NCMOUSELEAVE:
      if (m_captionBar && m_captionBar->m_hoveredButton != 0) {
        const RECT caption = m_captionBar->GetCaptionRect();
        InvalidateRect(m_hWnd, &caption, FALSE);
        m_captionBar->m_hoveredButton = 0;
      }
      break;
    case WM_DPICHANGED: OnDpiChanged(wParam, lParam); break;
    default: break;
  }
  return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Takes the frame off the left, right and bottom but not the top, so the caption band reaches the
// window's upper edge. With a frame of 4 and padding of 4, a window 800 wide gets a client area
// 784 wide.
void CustomWindow::CalcNonClient(NCCALCSIZE_PARAMS& params) {
  const UINT dpi = SdkConfiguration::GetInstance().GetDpi(m_hWnd);
  const int f = GetSystemMetricsForDpi(SM_CXFRAME, dpi);
  const int g = GetSystemMetricsForDpi(SM_CYFRAME, dpi);
  const int p = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
  RECT& rect = params.rgrc[0];
  rect.left += f + p;
  rect.right -= f + p;
  rect.bottom -= g + p;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (GetWindowPlacement(m_hWnd, &placement) && placement.showCmd == SW_MAXIMIZE) rect.top += p;
}

// DefWindowProc finds the side borders; every other hit in a top-level window, except HTNOWHERE,
// becomes caption or client by its height. Top, bottom and corner hits are therefore lost and the
// height cannot be dragged: the bottom border, for example, gives HTCLIENT.
LRESULT CustomWindow::HitTest(WPARAM wParam, LPARAM lParam) {
  if (!m_topLevel) return HTCLIENT;
  const LRESULT hit = DefWindowProcW(m_hWnd, WM_NCHITTEST, wParam, lParam);
  if (hit == HTNOWHERE || hit == HTLEFT || hit == HTRIGHT) return hit;
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(m_hWnd, &point);
  const RECT caption = m_captionBar ? m_captionBar->GetCaptionRect() : RECT{};
  return point.y < caption.bottom ? HTCAPTION : HTCLIENT;
}

// Runs on non-client moves because HitTest makes the caption non-client. Going from minimise to
// close changes 1 to 3, and both buttons are repainted, as one loses its highlight when the other
// gains it.
void CustomWindow::UpdateButtonHover() {
  if (!m_topLevel || !m_captionBar) return;
  const POINT point = CursorInClient(m_hWnd);
  RECT close{}, maximize{}, minimize{};
  m_captionBar->GetButtonRects(m_captionBar->GetCaptionRect(), close, maximize, minimize);
  const int32_t hovered = PtInRect(&close, point) ? 3 : PtInRect(&minimize, point) ? 1 : 0;
  if (hovered == m_captionBar->m_hoveredButton) return;
  InvalidateRect(m_hWnd, &close, FALSE);
  InvalidateRect(m_hWnd, &minimize, FALSE);
  m_captionBar->m_hoveredButton = hovered;
}

// A top-level window hands the key to the SDK manager, a child posts it to its parent. 87 is 'W',
// and the lParam of 1 is a repeat count of one.
void CustomWindow::OnCloseKey(UINT message, WPARAM key, LPARAM lParam) {
  if (m_topLevel) {
    Lumora::LoginSDKManager::GetInstance().OnHotKey(message, static_cast<uint32_t>(key),
                                                     static_cast<uint32_t>(lParam));
  } else if (message == WM_KEYDOWN) {
    PostMessageW(m_parent, WM_KEYDOWN, 87, lParam);
    OutputDebugStringW(u"Customwindow  notice Ctrl+W \r\n");
  } else {
    PostMessageW(m_parent, WM_SYSKEYDOWN, key, 1);
    OutputDebugStringW(u"Customwindow  notice ESCAP \r\n");
  }
}

// The new scale is stored before the sizes are reset and read, so the size used below belongs to
// the new DPI. A DPI of 144 gives a scale of 144 / 96 = 1.5.
void CustomWindow::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
  SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  if (!configuration.GetUseSysDpi()) return;
  if (m_topLevel) {
    configuration.SetDpiScale(static_cast<float>(HIWORD(wParam)) / 96.0f);
    configuration.ResetWindowSizes();
    int32_t width = 0, height = 0;
    configuration.GetWindowSize(width, height);
    const auto* suggested = reinterpret_cast<const RECT*>(lParam);
    // The suggested rectangle supplies only the position, and only when it is shorter than the
    // configured height: 600 suggested against 720 configured gives a window 720 high at the
    // suggested corner.
    if (suggested && suggested->bottom - suggested->top < height)
      SetWindowPos(m_hWnd, nullptr, suggested->left, suggested->top, width, height, SWP_NOACTIVATE | SWP_NOZORDER);
  }
  LoginImageSet::GetInstance().SetFolderForDpi(m_hWnd, LOWORD(wParam));
}

// White goes down first, then the caption over it, then the content. An update that lies wholly
// within the caption skips OnPaintContent; a child has an empty caption rectangle, so its content
// is painted for any update with a bottom above 0. Overrides must finish drawing before EndPaint
// releases the DC.
void CustomWindow::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(m_hWnd, &paint);
  Fill(dc, paint.rcPaint, kWhite);
  const RECT caption = m_captionBar ? m_captionBar->GetCaptionRect() : RECT{};
  if (m_topLevel && m_captionBar) {
    Fill(dc, caption, s_captionBackground.load());
    RECT close{}, maximize{}, minimize{};
    m_captionBar->GetButtonRects(caption, close, maximize, minimize);
    LoginImageSet& images = LoginImageSet::GetInstance();
    const int32_t hovered = m_captionBar->m_hoveredButton;
    DrawButton(dc, minimize, images.GetMinimize(), images.GetMinimizeHover(), hovered == 1);
    DrawButton(dc, close, images.GetClose(), images.GetCloseHover(), hovered == 3);
    if (!m_captionText.empty()) {
      if (HTHEME theme = OpenThemeData(m_hWnd, u"WINDOW")) {
        LOGFONTW log{};
        HFONT font = nullptr;
        HGDIOBJ before = nullptr;
        if (SystemParametersInfoForDpi(SPI_GETICONTITLELOGFONT, sizeof log, &log, 0,
                                       SdkConfiguration::GetInstance().GetDpi(m_hWnd))) {
          font = CreateFontIndirectW(&log);
          if (font) before = SelectObject(dc, font);
        }
        DTTOPTS options{};
        options.dwSize = sizeof options;
        options.dwFlags = DTT_TEXTCOLOR;
        options.crText = s_captionTextColour.load();
        RECT text = caption;
        text.left += 15;
        text.right -= 15;
        DrawThemeTextEx(theme, dc, 0, 0, m_captionText.c_str(), -1, DT_SINGLELINE | DT_VCENTER | DT_WORD_ELLIPSIS,
                        &text, &options);
        // The earlier font goes back first, because a font must not be deleted while it is
        // selected into a DC.
        if (font) {
          if (before) SelectObject(dc, before);
          DeleteObject(font);
        }
        CloseThemeData(theme);
      }
    }
  }
  if (paint.rcPaint.bottom > caption.bottom) OnPaintContent(paint);
  EndPaint(m_hWnd, &paint);
}

}  // namespace LoginSDK
