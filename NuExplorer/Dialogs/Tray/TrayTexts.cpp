/*
 * Passes the tray's text lookups, single or batched, straight to the UIProgram bridge.
 */
#include "NuExplorer/Dialogs/Tray/TrayTexts.h"

#include "NuExplorer/Accounts/UIProgramBridge.h"

CString TrayText(const char* key) { return UIProgram::LocalString(key); }

std::vector<CString> TrayTexts(const std::vector<const char*>& keys) { return UIProgram::LocalStrings(keys); }
