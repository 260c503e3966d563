// The "Edit" control: one line of text with a caret and a selection, an
// optional password character, a read-only form, a text rectangle of the
// owner's choice and a length limit on what the user types or pastes (not on
// WM_SETTEXT). Ctrl+A selects all; Ctrl+C (WM_COPY)
// and Ctrl+X (WM_CUT) put the selection on the clipboard, never a
// password's, and a cut removes it only from an editable control that could
// put it there; Ctrl+V (WM_PASTE) pastes the clipboard's first line. The
// parent gets
// EN_UPDATE and EN_CHANGE after every change of the text, EN_SETFOCUS,
// EN_KILLFOCUS and EN_MAXTEXT, and colours it through WM_CTLCOLOREDIT
// (WM_CTLCOLORSTATIC while read-only or disabled).
#pragma once

#include "Platform/Window/Messages.h"

// Styles.
#define ES_LEFT 0x0000u
#define ES_CENTER 0x0001u
#define ES_RIGHT 0x0002u
#define ES_MULTILINE 0x0004u
#define ES_PASSWORD 0x0020u
#define ES_AUTOHSCROLL 0x0080u
#define ES_NOHIDESEL 0x0100u
#define ES_READONLY 0x0800u
#define ES_WANTRETURN 0x1000u
#define ES_NUMBER 0x2000u

// Messages.
#define EM_GETSEL 0x00B0u
#define EM_SETSEL 0x00B1u
#define EM_GETRECT 0x00B2u
#define EM_SETRECT 0x00B3u
#define EM_SETRECTNP 0x00B4u
#define EM_REPLACESEL 0x00C2u
#define EM_LIMITTEXT 0x00C5u
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETPASSWORDCHAR 0x00CCu
#define EM_SETREADONLY 0x00CFu
#define EM_GETPASSWORDCHAR 0x00D2u
#define EM_GETLIMITTEXT 0x00D5u
#define WM_CUT 0x0300u
#define WM_COPY 0x0301u
#define WM_PASTE 0x0302u
#define WM_CLEAR 0x0303u

// Notifications (WM_COMMAND's high word) beside EN_SETFOCUS, EN_KILLFOCUS
// and EN_CHANGE.
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

#ifndef DLGC_HASSETSEL
#define DLGC_HASSETSEL 0x0008u
#endif
#ifndef DLGC_WANTCHARS
#define DLGC_WANTCHARS 0x0080u
#endif

// The password character of ES_PASSWORD.
constexpr WCHAR kEditBullet = 0x25CF;

namespace Platform {
void RegisterEditClass();
}  // namespace Platform
