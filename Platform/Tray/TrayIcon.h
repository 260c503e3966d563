// The tray-icon kit: one icon in the desktop's system tray, with a tooltip,
// an animation through a list of icons, and the icon's mouse notifications
// sent to a parent window.
//
// Every notification goes to the parent as kTrayNotifyMessage (wParam: the
// icon's id, lParam: the mouse message: WM_LBUTTONDOWN, WM_LBUTTONUP,
// WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP, ...), on the thread that
// created the icon. The kit has no menus of its own, so a notification the
// parent leaves unhandled (answers 0) has no further effect. Where the
// session bus has a StatusNotifierWatcher the icon is a StatusNotifierItem
// there; else, on the X11 back end, it docks into the XEmbed system tray;
// without either nothing is shown, and Notify stands in for the user. The
// bus icon's hosts draw its menu themselves from the menu source's model,
// asked for afresh (on the creating thread) whenever a host is about to
// show it; an item chosen there reaches the model's owner as WM_COMMAND.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Tray/MenuModel.h"
#include "Platform/Window/Messages.h"

class CWnd;

namespace Platform::X11 {
class TrayDock;
}
namespace Platform::Tray {
class StatusNotifierItem;
}

inline constexpr UINT kTrayNotifyMessage = 10045;

class CXTPTrayIcon {
 public:
  CXTPTrayIcon();
  virtual ~CXTPTrayIcon();
  CXTPTrayIcon(const CXTPTrayIcon&) = delete;
  CXTPTrayIcon& operator=(const CXTPTrayIcon&) = delete;

  // Shows the icon of resource iconId (its id as well) with caption as its
  // tooltip. A menu id, default item and by-position flag are kept for the
  // parent's handlers; FALSE without a parent window or an icon.
  BOOL Create(LPCWSTR caption, CWnd* parent, UINT iconId, UINT menuId = 0, UINT defaultMenuItem = 0,
              BOOL byPosition = FALSE);
  BOOL SetTooltipText(LPCWSTR text);
  CString GetTooltipText() const;
  // The icon shown (and shown again when an animation stops).
  BOOL SetIcon(UINT iconId);
  BOOL SetIcon(HICON icon);
  HICON GetIcon() const;
  // The frames of the animation, as icon resource ids; tips are not used.
  BOOL SetAnimationIcons(const UINT* iconIds, int count, const CString* tips = nullptr);
  // Steps through the frames every period milliseconds; FALSE without frames.
  BOOL StartAnimation(UINT period = 500);
  void StopAnimation();
  bool IsAnimating() const;
  BOOL HideIcon();
  BOOL ShowIcon();
  bool IsVisible() const;
  // Takes the icon out of the tray for good.
  BOOL RemoveIcon();

  // The menu for hosts that draw it, built on the creating thread: now and
  // whenever a host is about to show it.
  using MenuSource = std::function<Platform::Tray::MenuModel()>;
  void SetMenuSource(MenuSource source);
  // Sends the source's model again (hosts are told when it changed).
  void RefreshMenu();

  // A mouse message of the icon: sends it on to the parent. The display's
  // clicks come this way, on the creating thread.
  void Notify(UINT mouseMessage);
  // The icon as the X display shows it, null without one.
  Platform::X11::TrayDock* DisplayIcon() const { return m_dock.get(); }
  // The icon as the session bus's watcher shows it, null without one.
  Platform::Tray::StatusNotifierItem* BusIcon() const { return m_item.get(); }

 private:
  static LRESULT SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Present();

  HWND m_parent = nullptr;
  HWND m_sink = nullptr;  // a message-only window on the creating thread
  UINT m_id = 0;
  UINT m_menuId = 0;
  UINT m_defaultItem = 0;
  BOOL m_byPosition = FALSE;
  CString m_tooltip;
  HICON m_icon = nullptr;
  std::vector<HICON> m_frames;
  size_t m_frame = 0;
  bool m_animating = false;
  bool m_visible = false;
  MenuSource m_menuSource;
  std::unique_ptr<Platform::Tray::StatusNotifierItem> m_item;
  std::unique_ptr<Platform::X11::TrayDock> m_dock;
};
