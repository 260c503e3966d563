// Icons, cursors and images loaded by LoadImageW: BMP files as bitmaps,
// icons from ICO or PNG files or from the program's resources (a
// RT_GROUP_ICON resource holds the icon's image file), and the standard
// cursors.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u
#define IMAGE_CURSOR 2u
#define LR_DEFAULTCOLOR 0x00000000u
#define LR_LOADFROMFILE 0x00000010u
#define LR_DEFAULTSIZE 0x00000040u
#define LR_SHARED 0x00008000u
#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u

#define IDI_APPLICATION (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32512)))
#define IDC_ARROW (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32512)))
#define IDC_IBEAM (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32513)))
#define IDC_WAIT (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32514)))
#define IDC_SIZEWE (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32644)))
#define IDC_SIZENS (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32645)))
#define IDC_SIZEALL (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32646)))
#define IDC_HAND (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(32649)))

// IMAGE_BITMAP: a BMP file (LR_LOADFROMFILE); IMAGE_ICON: a file or a
// resource of the program, scaled to cx x cy (0: its own size, or the
// system icon size with LR_DEFAULTSIZE). Null with the last error on
// failure; bytes of another image kind are refused.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
// A resource icon at the system icon size; IDI_APPLICATION without an
// instance.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flickerFree, UINT flags);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
BOOL DestroyIcon(HICON icon);
// A new icon with the same image; null with the last error for no icon.
HICON CopyIcon(HICON icon);

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;   // black where the icon is opaque, white elsewhere
  HBITMAP hbmColor;  // 32 bits with alpha, the icon's own size
};
// The two bitmaps are new; the caller deletes them (DeleteObject).
BOOL GetIconInfo(HICON icon, ICONINFO* info);
// The standard cursors (instance null) only.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);

namespace Platform {
// The IDC_ number of a standard cursor (for a display to show), 0 for others.
int StandardCursorId(HCURSOR cursor);
}  // namespace Platform
