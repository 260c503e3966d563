/*
 * Keeps a tray icon's state and shows it through a StatusNotifierItem or, where none can be made,
 * a TrayDock. Create makes a message-only window, m_sink, to which clicks and menu requests are
 * posted; SinkProc handles them on that window's thread, and Notify sends clicks on to the parent.
 * Pictures go the other way: Present captures the icon or animation frame now current and passes
 * its pixels on. A set m_sink means that the icon exists: Create refuses to run again until
 * RemoveIcon has cleared it.
 */
#include "Platform/Tray/TrayIcon.h"

#include <mutex>

#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/MFC/Wnd.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Tray/StatusNotifierItem.h"
#include "Platform/Window/Window.h"
#include "Platform/X11/TrayDock.h"

namespace {

constexpr UINT kClicked = WM_APP + 0x3A1;  // a display click, wParam: the mouse message
constexpr UINT kMenuWanted = WM_APP + 0x3A2;  // a host is about to show the bus icon's menu
constexpr UINT_PTR kAnimationTimer = 1;
constexpr const char16_t* kSinkClass = u"KdTrayIconSink";

HICON ResourceIcon(UINT id) { return LoadIconW(nullptr, MAKEINTRESOURCEW(id)); }

}  // namespace

CXTPTrayIcon::CXTPTrayIcon() = default;

CXTPTrayIcon::~CXTPTrayIcon() { RemoveIcon(); }

BOOL CXTPTrayIcon::Create(LPCWSTR caption, CWnd* parent, UINT iconId, UINT menuId, UINT defaultMenuItem,
                          BOOL byPosition) {
  if (!parent || !::IsWindow(parent->GetSafeHwnd()) || m_sink) return FALSE;
  HICON icon = ResourceIcon(iconId);
  if (!icon) return FALSE;
  static std::once_flag once;
  // The window class is shared by all icons of the process, so it is registered once.
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CXTPTrayIcon::SinkProc;
    wc.lpszClassName = kSinkClass;
    RegisterClassExW(&wc);
  });
  m_sink = CreateWindowExW(0, kSinkClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!m_sink) return FALSE;
  // Lets SinkProc find the object; messages sent during the window's creation still find null
  // there and get the default handling.
  SetWindowLongPtrW(m_sink, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_parent = parent->GetSafeHwnd();
  m_id = iconId;
  m_menuId = menuId;
  m_defaultItem = defaultMenuItem;
  m_byPosition = byPosition;
  m_tooltip = caption ? CString(caption) : CString();
  m_icon = icon;
  m_visible = true;
  // The callbacks capture the window handle and not this, so the bus thread only posts and does
  // not touch the object.
  HWND sink = m_sink;
  const auto clicked = [sink](UINT mouse) { PostMessageW(sink, kClicked, mouse, 0); };
  m_item = Platform::Tray::StatusNotifierItem::Make(std::u16string(m_tooltip.GetString()), clicked,
                                                    [sink] { PostMessageW(sink, kMenuWanted, 0, 0); });
  // The dock is tried only when the bus offers no place. With neither, Create still returns TRUE,
  // and later calls just keep their values.
  if (m_item) m_item->SetTooltip(std::u16string(m_tooltip.GetString()));
  else m_dock = Platform::X11::TrayDock::Make(clicked);
  if (m_dock) m_dock->SetTooltip(std::u16string(m_tooltip.GetString()));
  Present();
  return TRUE;
}

BOOL CXTPTrayIcon::SetTooltipText(LPCWSTR text) {
  if (!m_sink) return FALSE;
  m_tooltip = text ? CString(text) : CString();
  if (m_item) m_item->SetTooltip(std::u16string(m_tooltip.GetString()));
  if (m_dock) m_dock->SetTooltip(std::u16string(m_tooltip.GetString()));
  return TRUE;
}

CString CXTPTrayIcon::GetTooltipText() const { return m_tooltip; }

BOOL CXTPTrayIcon::SetIcon(UINT iconId) {
  HICON icon = ResourceIcon(iconId);
  return icon ? SetIcon(icon) : FALSE;
}

BOOL CXTPTrayIcon::SetIcon(HICON icon) {
  if (!icon) return FALSE;
  m_icon = icon;
  // During an animation the new icon is only stored; StopAnimation presents it.
  if (!m_animating) Present();
  return TRUE;
}

HICON CXTPTrayIcon::GetIcon() const { return m_animating && !m_frames.empty() ? m_frames[m_frame] : m_icon; }

BOOL CXTPTrayIcon::SetAnimationIcons(const UINT* iconIds, int count, const CString*) {
  if (!iconIds || count <= 0) return FALSE;
  // Collected aside first, so that an id that does not load leaves the old frames in place.
  std::vector<HICON> frames;
  for (int i = 0; i < count; ++i) {
    HICON frame = ResourceIcon(iconIds[i]);
    if (!frame) return FALSE;
    frames.push_back(frame);
  }
  m_frames = std::move(frames);
  // The new list may be shorter, and GetIcon uses the index unchecked.
  m_frame = 0;
  return TRUE;
}

BOOL CXTPTrayIcon::StartAnimation(UINT period) {
  if (!m_sink || m_frames.empty()) return FALSE;
  m_frame = 0;
  m_animating = true;
  // A second start reuses the timer's id, so it changes the period and adds no second timer.
  SetTimer(m_sink, kAnimationTimer, period, nullptr);
  Present();
  return TRUE;
}

void CXTPTrayIcon::StopAnimation() {
  if (!m_animating) return;
  // Cleared before Present, so that GetIcon gives the plain icon again.
  m_animating = false;
  if (m_sink) KillTimer(m_sink, kAnimationTimer);
  Present();
}

bool CXTPTrayIcon::IsAnimating() const { return m_animating; }

// Only the display is hidden; a running animation keeps its timer and its place.
BOOL CXTPTrayIcon::HideIcon() {
  if (!m_sink) return FALSE;
  m_visible = false;
  if (m_item) m_item->Show(false);
  if (m_dock) m_dock->Show(false);
  return TRUE;
}

BOOL CXTPTrayIcon::ShowIcon() {
  if (!m_sink) return FALSE;
  m_visible = true;
  if (m_item) m_item->Show(true);
  if (m_dock) m_dock->Show(true);
  return TRUE;
}

bool CXTPTrayIcon::IsVisible() const { return m_sink && m_visible; }

BOOL CXTPTrayIcon::RemoveIcon() {
  if (!m_sink) return FALSE;
  // The item goes before the window it posts to, as its destructor waits for the bus thread to
  // end.
  m_item.reset();
  m_dock.reset();
  m_animating = false;
  m_visible = false;
  DestroyWindow(m_sink);
  m_sink = nullptr;
  return TRUE;
}

void CXTPTrayIcon::SetMenuSource(MenuSource source) {
  m_menuSource = std::move(source);
  RefreshMenu();
}

void CXTPTrayIcon::RefreshMenu() {
  // Only the bus icon takes a menu model; it is built on the calling thread.
  if (m_item && m_menuSource) m_item->SetMenu(m_menuSource());
}

void CXTPTrayIcon::Notify(UINT mouseMessage) {
  if (!m_parent) return;
  // Waits until the parent has handled the click. Nothing of the object is touched afterwards,
  // here or in SinkProc, so the parent may remove the icon meanwhile.
  SendMessageW(m_parent, kTrayNotifyMessage, m_id, mouseMessage);
}

void CXTPTrayIcon::Present() {
  if (!m_dock && !m_item) return;
  Platform::Pixels image;
  // A failed capture leaves the picture shown before.
  if (!Platform::CaptureIcon(GetIcon(), &image)) return;
  if (m_item) m_item->SetImage(image);
  if (m_dock) m_dock->SetImage(image);
}

LRESULT CXTPTrayIcon::SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CXTPTrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == kClicked) {
    self->Notify(static_cast<UINT>(wParam));
    return 0;
  }
  if (self && message == kMenuWanted) {
    self->RefreshMenu();
    return 0;
  }
  // The m_animating test drops a timer message that was still queued when the animation stopped.
  // With three frames the index runs 0, 1, 2, 0.
  if (self && message == WM_TIMER && wParam == kAnimationTimer && self->m_animating && !self->m_frames.empty()) {
    self->m_frame = (self->m_frame + 1) % self->m_frames.size();
    self->Present();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
