// One handler object's menu: where the next entry of each menu goes, the
// command ids it used and the item id behind each of them.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "contextmenu/ItemMask.h"
#include "Platform/Controls/Menu.h"
#include "Platform/MFC/CString.h"

class ContextMenuBuilder {
 public:
  ContextMenuBuilder();
  // Destroys the submenus it made.
  ~ContextMenuBuilder();
  ContextMenuBuilder(const ContextMenuBuilder&) = delete;
  ContextMenuBuilder& operator=(const ContextMenuBuilder&) = delete;

  void Begin(HMENU menu, UINT position, UINT firstCommand);
  void AddSeparator(HMENU menu);
  // A submenu (no command id) with the module's icon resource drawn at
  // 16 pixels times the DPI scale; 0 for no icon.
  HMENU AddSubmenu(HMENU menu, const CString& label, int iconResource);
  void AddItem(HMENU menu, const CString& label, int itemId);
  // The command ids used since Begin.
  UINT Count() const { return m_nextCommand - m_firstCommand; }
  // The item id of a command offset; none past the items added.
  std::optional<int> ItemIdAt(UINT offset) const;

  ItemMask m_mask = ~ItemMask{0};
  float m_scale = 1.0f;

 private:
  void Insert(HMENU menu, MENUITEMINFOW& info);
  HBITMAP IconBitmap(int iconResource) const;

  HMENU m_root = nullptr;
  UINT m_nextCommand = 0;
  UINT m_firstCommand = 0;
  std::map<HMENU, UINT> m_positions;
  std::vector<int> m_itemIds;
  std::vector<HMENU> m_submenus;
  MENUITEMINFOW m_template{};
};
