// Font files of the program's own and the faces the UI asks for.
//
// The layer's font configuration maps the faces the program names onto the
// installed ones: "Pretendard" onto Inter and Noto Sans CJK KR, "맑은 고딕"
// onto Noto Sans CJK KR, "microsoft yahei" onto Noto Sans CJK SC, and "MS
// Shell Dlg", "MS Sans Serif", "Microsoft Sans Serif" and "Segoe UI" onto
// Liberation Sans; DejaVu Sans comes last. A real font file of a face that
// the program adds is used before any of these.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

#define FR_PRIVATE 0x10u

// Adds a TrueType or OpenType file for this process (FR_PRIVATE only);
// answers the number of faces added, 0 when the file cannot be read.
int AddFontResourceExW(LPCWSTR fileName, DWORD flags, PVOID reserved);
BOOL RemoveFontResourceExW(LPCWSTR fileName, DWORD flags, PVOID reserved);
