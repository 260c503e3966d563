// TrackPopupMenu: a menu shown in a "#32768" window at a screen point, in a
// modal loop of its own that keeps dispatching the thread's other messages.
// Owner-drawn items are measured and drawn by the owner (WM_MEASUREITEM and
// WM_DRAWITEM with ODT_MENU). A click on an enabled item, or Enter on the
// highlighted one, chooses it: the owner gets WM_COMMAND with its id (posted)
// unless TPM_RETURNCMD asks for the id as the result. Escape, a click
// outside, the owner's end or WM_QUIT close the menu with no choice.
// An item with a submenu opens it beside itself when hovered, clicked, or
// highlighted and given Right or Enter (WM_INITMENUPOPUP first); Left or
// Escape closes the deepest submenu, a click outside every level closes them
// all, and an item chosen in a submenu ends the menu as one of the first
// level does. Submenus are drawn with their own background brush.
#pragma once

#include "Platform/Controls/Menu.h"

#define TPM_LEFTBUTTON 0x0000u
#define TPM_LEFTALIGN 0x0000u
#define TPM_TOPALIGN 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

#define WM_INITMENUPOPUP 0x0117u
#define WM_ENTERMENULOOP 0x0211u
#define WM_EXITMENULOOP 0x0212u

#define ODT_MENU 1u
#ifndef ODS_GRAYED
#define ODS_GRAYED 0x0002u
#endif
#ifndef ODS_CHECKED
#define ODS_CHECKED 0x0008u
#endif

struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;

#define POPUPMENU_CLASSW u"#32768"

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
