// Task dialogs as message boxes (Platform/Window/MessageBox.h): the window
// title is the caption; the main instruction, then the content after a
// blank line, the text; the common buttons pick OK, OK and Cancel, or Yes
// and No; the information and warning icons their box icons. Links,
// radio buttons, the verification box, the footer and callbacks are not
// offered (the flags are accepted).
#pragma once

#include "Platform/Window/Messages.h"

#define TDCBF_OK_BUTTON 0x0001
#define TDCBF_YES_BUTTON 0x0002
#define TDCBF_NO_BUTTON 0x0004
#define TDCBF_CANCEL_BUTTON 0x0008

#define TD_WARNING_ICON (reinterpret_cast<PCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(-1))))
#define TD_INFORMATION_ICON (reinterpret_cast<PCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(-3))))

struct TASKDIALOGCONFIG {
  UINT cbSize;
  HWND hwndParent;
  HINSTANCE hInstance;
  DWORD dwFlags;
  DWORD dwCommonButtons;  // TDCBF_*; none: OK
  PCWSTR pszWindowTitle;
  PCWSTR pszMainIcon;  // TD_*_ICON or null
  PCWSTR pszMainInstruction;
  PCWSTR pszContent;
};

// S_OK with the button pressed (IDOK, IDCANCEL, IDYES, IDNO) in *button;
// the radio button and verification answers are 0 and FALSE. E_INVALIDARG
// for no config or a wrong size.
HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton, BOOL* verificationChecked);
