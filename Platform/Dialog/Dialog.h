// The dialog manager: dialogs of the class "#32770" built from templates,
// in dialog units of the template's font; their procedures, modal runs,
// keyboard navigation and ending.
#pragma once

#include "Platform/Dialog/Controls.h"
#include "Platform/Dialog/DialogTemplate.h"

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 30

#define DM_GETDEFID 0x0400u
#define DM_SETDEFID 0x0401u
#define DC_HASDEFID 0x534Bu

// Builds the dialog hidden, with its controls (each given the dialog's
// font), sends WM_INITDIALOG (wParam the first WS_TABSTOP control, which
// gets the focus when the answer is TRUE), then shows it when the template
// has WS_VISIBLE. A popup dialog's parent becomes its owner. Null when the
// template cannot be read or a control's class does not exist.
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent,
                                DLGPROC dialogProc, LPARAM initParam);
// Runs the dialog modally with the owner disabled; answers what EndDialog
// was given, -1 when it could not be made. A WM_QUIT ends the run (and is
// posted again).
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent,
                                DLGPROC dialogProc, LPARAM initParam);
// Ends a modal run (or hides a modeless dialog) with the result.
BOOL EndDialog(HWND dialog, INT_PTR result);
// Tab and Shift+Tab move the focus among WS_TABSTOP controls, Enter clicks
// the default button (IDOK without one), Escape clicks IDCANCEL; the other
// messages of the dialog's windows are translated and dispatched. FALSE
// for a message of another window.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
// The default handling of a dialog: the dialog procedure first.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Dialog units to pixels with the dialog's base units.
BOOL MapDialogRect(HWND dialog, LPRECT rect);

namespace Platform {
// The base units (average width, height) of a font, as dialogs scale by.
SIZE DialogBaseUnits(HFONT font);
}  // namespace Platform
