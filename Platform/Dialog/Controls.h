// The predefined control classes the dialogs use: "Button" (push buttons,
// BS_OWNERDRAW with WM_DRAWITEM, NM_CUSTOMDRAW for the others) and
// "Static" (text, SS_CENTER, SS_RIGHT, SS_ENDELLIPSIS, SS_NOTIFY: STN_CLICKED
// as the left button goes down), both
// coloured through WM_CTLCOLOR* of their parent.
#pragma once

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/Window/Messages.h"

// Button styles, states and messages.
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_OWNERDRAW 0x000Bu
#define BS_TYPEMASK 0x000Fu
#define BS_LEFTTEXT 0x0020u
#define BS_LEFT 0x0100u
#define BS_VCENTER 0x0C00u
#define BS_NOTIFY 0x4000u
#define BM_GETSTATE 0x00F2u
#define BM_SETSTATE 0x00F3u
#define BM_SETSTYLE 0x00F4u
#define BM_CLICK 0x00F5u
#define BST_PUSHED 0x0004u
#define BST_FOCUS 0x0008u

// Static styles.
#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_RIGHT 0x0002u
#define SS_TYPEMASK 0x001Fu
#define SS_NOPREFIX 0x0080u
#define SS_NOTIFY 0x0100u
#define SS_CENTERIMAGE 0x0200u
#define SS_ENDELLIPSIS 0x4000u

// Dialog codes.
#define WM_GETDLGCODE 0x0087u
#define DLGC_WANTARROWS 0x0001u
#define DLGC_WANTTAB 0x0002u
#define DLGC_WANTALLKEYS 0x0004u
#define DLGC_DEFPUSHBUTTON 0x0010u
#define DLGC_UNDEFPUSHBUTTON 0x0020u
#define DLGC_STATIC 0x0100u
#define DLGC_BUTTON 0x2000u

// Owner drawing.
#define ODT_BUTTON 4u
#define ODA_DRAWENTIRE 0x0001u
#define ODA_SELECT 0x0002u
#define ODA_FOCUS 0x0004u
#define ODS_SELECTED 0x0001u
#define ODS_DISABLED 0x0004u
#define ODS_FOCUS 0x0010u

struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

// Custom drawing.
#define CDDS_PREPAINT 0x00000001u
#define CDDS_POSTPAINT 0x00000002u
#define CDRF_DODEFAULT 0x00000000u
#define CDRF_SKIPDEFAULT 0x00000004u
#define CDRF_NOTIFYPOSTPAINT 0x00000010u
#define CDIS_SELECTED 0x0001u
#define CDIS_DISABLED 0x0004u
#define CDIS_FOCUS 0x0010u
#define CDIS_DEFAULT 0x0020u
#define CDIS_HOT 0x0040u

struct NMCUSTOMDRAW {
  NMHDR hdr;
  DWORD dwDrawStage;
  HDC hdc;
  RECT rc;
  DWORD_PTR dwItemSpec;
  UINT uItemState;
  LPARAM lItemlParam;
};
using LPNMCUSTOMDRAW = NMCUSTOMDRAW*;

namespace Platform {
// Registers the classes once; the window layer calls it when a class name
// is not found.
void RegisterControlClasses();
}  // namespace Platform
