#include "NuExplorer/Dialogs/Tray/TrayTexts.h"

#include "NuExplorer/Accounts/UIProgramBridge.h"

CString TrayText(const char* key) { return UIProgram::LocalString(key); }
