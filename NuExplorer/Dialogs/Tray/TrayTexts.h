// The tray's texts by key: the user-interface program's text, the key
// itself while the program is not linked.
#pragma once

#include <vector>

#include "Platform/MFC/CString.h"

CString TrayText(const char* key);
// The texts of several keys, in their order, asked of the program together.
std::vector<CString> TrayTexts(const std::vector<const char*>& keys);
