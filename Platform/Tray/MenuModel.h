// The tray icon's menu as plain data, for hosts that draw the menu
// themselves: its items in order, each a text line (with its command, and
// whether it can be chosen, is shown, is checked), a separator, or a
// submenu of further items. A chosen item posts WM_COMMAND with its command
// to the owner window, as the program's own popup menu would.
#pragma once

#include <string>
#include <vector>

#include "Platform/Window/Messages.h"

namespace Platform::Tray {

struct MenuItem {
  std::u16string label;
  UINT command = 0;
  bool separator = false;
  bool enabled = true;
  bool visible = true;
  bool checkable = false;
  bool checked = false;
  std::vector<MenuItem> children;  // a submenu where not empty

  bool operator==(const MenuItem&) const = default;
};

struct MenuModel {
  HWND owner = nullptr;
  std::vector<MenuItem> items;

  bool operator==(const MenuModel&) const = default;
};

}  // namespace Platform::Tray
