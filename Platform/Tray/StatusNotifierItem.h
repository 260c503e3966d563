// The tray icon as a StatusNotifierItem on the session bus, where a watcher
// (org.kde.StatusNotifierWatcher) is there to show it: the object
// /StatusNotifierItem of a name "org.kde.StatusNotifierItem-<pid>-<n>",
// registered with the watcher. Its image, tooltip and status are properties
// whose changes are signalled; the host's Activate comes back as a left
// click (WM_LBUTTONDOWN, WM_LBUTTONUP) and its ContextMenu as a right click
// (WM_RBUTTONDOWN, WM_RBUTTONUP), on the item's own bus thread. Its menu is
// a com.canonical.dbusmenu object at /MenuBar (the Menu property) serving
// the model last set.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Gdi/Capture.h"
#include "Platform/Tray/MenuModel.h"

namespace Platform::Tray {

class StatusNotifierItem {
 public:
  using Clicked = std::function<void(UINT mouseMessage)>;
  // A host is about to show the menu: a fresh model is welcome.
  using MenuWanted = std::function<void()>;
  // Null without a session bus, without a watcher on it, or when the watcher
  // does not take the item within a few seconds. The callbacks run on the
  // bus thread.
  static std::unique_ptr<StatusNotifierItem> Make(const std::u16string& title, Clicked clicked,
                                                  MenuWanted menuWanted = nullptr);
  // Leaves the bus (the watcher forgets the item with its name).
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void SetImage(const Pixels& image);
  void SetTooltip(const std::u16string& text);
  // Hidden: the status "Passive", which hosts leave out.
  void Show(bool shown);
  // The menu the hosts show; they are told when it changed.
  void SetMenu(const MenuModel& menu);

  // The item's unique bus name as registered with the watcher.
  const std::string& BusName() const;

  struct State;

 private:
  explicit StatusNotifierItem(std::shared_ptr<State> state);
  std::shared_ptr<State> m_state;
};

}  // namespace Platform::Tray
