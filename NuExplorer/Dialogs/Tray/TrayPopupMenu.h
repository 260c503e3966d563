// The tray's context menu for one right click: the signed-in or signed-out
// entries (the developer entries first with the TEST_MENU switch), greyed
// as the state asks, placed by the cursor, owned by the home window.
#pragma once

#include <list>
#include <utility>
#include <vector>

#include "controls/OrbMenu.h"
#include "Platform/MFC/CString.h"
#include "Platform/Tray/MenuModel.h"

class CPCClientHomeDlg;

class CTrayPopupMenu {
 public:
  using Entry = std::pair<CString, UINT>;

  // The owner receives the menu's commands and routes its item messages.
  CTrayPopupMenu(CPCClientHomeDlg* owner, const POINT* cursor);
  ~CTrayPopupMenu();

  // Builds and tracks the menu; nothing while the user-interface program
  // shows a modal window. Returns when the menu closed.
  void Show();
  // The menu and its states without tracking it (Show's steps before it).
  bool Build();
  void AddSignedOutItems();
  void AddSignedInItems();
  void ComputePosition();
  // The built menu as the tray icon's hosts draw it: its items, texts and
  // states, its commands going to the owner.
  Platform::Tray::MenuModel Model() const;

  // The menu position from the items' size, the cursor and the work area.
  static POINT PositionFor(int width, int height, POINT cursor, const RECT& workArea);

  COrbMenu m_menu;
  CPCClientHomeDlg* m_pOwner;
  const POINT* m_pCursor;
  int m_nX = 0;
  int m_nY = 0;
  std::list<Entry> m_entries;

 private:
  HBRUSH m_hBackBrush = nullptr;  // the menu's background, freed with the object
  void AddDeveloperItems();
  // The entries of the keys, their texts asked of the program together.
  void AddKeys(const std::vector<std::pair<const char*, UINT>>& items);
};
