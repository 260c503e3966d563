/*
 * Shows a task dialog configuration as a plain message box, joining the instruction and content
 * into one text and mapping buttons and icon to box flags. The call blocks until the box is
 * answered.
 */
#include "Platform/Controls/TaskDialog.h"

#include <string>

#include "Platform/Window/MessageBox.h"

HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton, BOOL* verificationChecked) {
  if (radioButton) *radioButton = 0;
  if (verificationChecked) *verificationChecked = FALSE;
  // The answers are cleared before the configuration is checked, so a caller that gets
  // E_INVALIDARG still finds 0 and FALSE in them.
  if (button) *button = 0;
  if (!config || config->cbSize != sizeof(TASKDIALOGCONFIG)) return E_INVALIDARG;
  std::u16string text = config->pszMainInstruction ? config->pszMainInstruction : u"";
  if (config->pszContent && *config->pszContent) {
    if (!text.empty()) text += u"\n\n";
    text += config->pszContent;
  }
  const DWORD buttons = config->dwCommonButtons;
  UINT type = MB_OK;
  if ((buttons & TDCBF_YES_BUTTON) && (buttons & TDCBF_NO_BUTTON))
    type = MB_YESNO;
  else if (buttons & TDCBF_CANCEL_BUTTON)
    type = MB_OKCANCEL;
  if (config->pszMainIcon == TD_INFORMATION_ICON)
    type |= MB_ICONINFORMATION;
  else if (config->pszMainIcon == TD_WARNING_ICON)
    type |= MB_ICONWARNING;
  const int pressed =
      MessageBoxW(config->hwndParent, text.c_str(), config->pszWindowTitle ? config->pszWindowTitle : u"", type);
  if (button) *button = pressed;
  return S_OK;
}
