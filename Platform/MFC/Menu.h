// The class library's menu: an object owning (or, attached, naming) a menu,
// with the owner-drawing hooks that its owner window routes to it.
#pragma once

#include "Platform/Controls/Menu.h"
#include "Platform/Controls/PopupMenu.h"
#include "Platform/Dialog/Controls.h"
#include "Platform/MFC/Object.h"

class CWnd;

class CMenu : public CObject {
 public:
  CMenu() = default;
  ~CMenu() override { DestroyMenu(); }
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  HMENU m_hMenu = nullptr;
  operator HMENU() const { return m_hMenu; }
  HMENU GetSafeHmenu() const { return m_hMenu; }

  BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
  BOOL CreateMenu() { return Attach(::CreateMenu()); }
  BOOL Attach(HMENU menu) {
    if (!menu) return FALSE;
    m_hMenu = menu;
    return TRUE;
  }
  HMENU Detach() {
    HMENU menu = m_hMenu;
    m_hMenu = nullptr;
    return menu;
  }
  BOOL DestroyMenu() {
    if (!m_hMenu) return FALSE;
    return ::DestroyMenu(Detach());
  }
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR item = nullptr) {
    return ::AppendMenuW(m_hMenu, flags, id, item);
  }
  UINT EnableMenuItem(UINT item, UINT enable) { return ::EnableMenuItem(m_hMenu, item, enable); }
  UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
  BOOL SetMenuInfo(LPCMENUINFO info) { return ::SetMenuInfo(m_hMenu, info); }
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr);

  // Owner-drawn items: sizes and drawing; the defaults do nothing.
  virtual void MeasureItem(LPMEASUREITEMSTRUCT item) {}
  virtual void DrawItem(LPDRAWITEMSTRUCT item) {}
};
