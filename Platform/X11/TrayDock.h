// A tray icon on the X display: a small window docked into the system tray
// through the XEmbed system-tray protocol (_NET_SYSTEM_TRAY_S<screen>). It
// docks when made if a tray is there, and again whenever another tray
// manager starts (its MANAGER announcement); a tray is asked once. Clicks
// on it come back as mouse messages (WM_LBUTTONDOWN ... WM_RBUTTONUP; a
// second left press within the double-click time and distance is
// WM_LBUTTONDBLCLK), on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Gdi/Capture.h"

namespace Platform::X11 {

class TrayDock {
 public:
  using Clicked = std::function<void(UINT mouseMessage)>;
  // Null when the back end is not installed or the display cannot be opened.
  static std::unique_ptr<TrayDock> Make(Clicked clicked);
  ~TrayDock();

  // The icon's image, drawn scaled to the place the tray gives it.
  void SetImage(const Pixels& image);
  void SetTooltip(const std::u16string& text);
  // Hidden: the tray is asked to leave the icon's place empty (unmapped).
  void Show(bool shown);

  // The icon's X window, and how many times a tray has taken and shown it.
  unsigned long Window() const;
  int Docks() const;
  // Waits until the icon has been docked `count` times in all.
  bool WaitForDocks(int count, std::chrono::milliseconds timeout);
  // Returns once the display has carried out every drawing asked of it so
  // far (a round trip), so that another connection reads what it shows.
  void Sync();

  struct State;

 private:
  explicit TrayDock(std::shared_ptr<State> state);
  std::shared_ptr<State> m_state;
};

}  // namespace Platform::X11
