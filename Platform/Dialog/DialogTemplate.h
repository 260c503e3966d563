// Dialog templates: the DLGTEMPLATE and DLGTEMPLATEEX byte layouts, read
// into a description the dialog manager builds windows from.
#pragma once

#include <string>
#include <vector>

#include "Platform/Gdi/GdiTypes.h"

#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define DS_FIXEDSYS 0x0008u
#define DS_CENTER 0x0800u
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#pragma pack(push, 2)
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
};
struct DLGITEMTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
};
#pragma pack(pop)
using LPCDLGTEMPLATE = const DLGTEMPLATE*;
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;

namespace Platform {

struct DialogItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::u16string className;  // predefined atoms as their names ("Button", "Static", ...)
  std::u16string text;
  WORD textOrdinal = 0;      // a resource number in place of a text
};

struct DialogDescription {
  bool extended = false;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string className;  // empty: "#32770"
  std::u16string title;
  bool hasFont = false;
  WORD pointSize = 0;
  WORD weight = FW_NORMAL;
  BYTE italic = 0;
  std::u16string face;
  std::vector<DialogItem> items;
};

// Reads a template of at most size bytes (a template in memory whose size
// is not known passes its block's size, or a generous bound). False for a
// template that runs past the end or holds a menu (no dialog here has one).
bool ReadDialogTemplate(const void* bytes, std::size_t size, DialogDescription* out);

}  // namespace Platform
