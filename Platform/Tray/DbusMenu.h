// A menu model served as a com.canonical.dbusmenu object, as hosts of
// StatusNotifierItems read and drive a tray icon's menu: the layout and
// item properties (label, enabled, visible, separators, check marks,
// submenus), LayoutUpdated or ItemsPropertiesUpdated when a new model
// differs, and a host's "clicked" on an item posted to the model's owner as
// WM_COMMAND with the item's command, with no lock held across the post.
// An item's id is its command where that is the only item with it (a click
// from before a change then never posts another item's command), else
// 0x10000 and its place in the model; the root is 0. The bus is the
// caller's: its thread runs every handler.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Tray/MenuModel.h"

struct sd_bus;

namespace Platform::Tray {

class DbusMenu {
 public:
  // Called on the bus's thread when a host is about to show the menu, so
  // the owner can send a fresh model.
  using Wanted = std::function<void()>;
  explicit DbusMenu(Wanted wanted);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Serves the menu at path on bus; the bus must be closed before this is
  // destroyed. A negative errno on failure.
  int Attach(sd_bus* bus, const char* path);
  // Any thread. True when the model differs from the one served: Flush
  // then tells the hosts.
  bool Set(const MenuModel& model);
  // The bus's thread: signals what changed since the last Flush.
  void Flush(sd_bus* bus);

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace Platform::Tray
