// The tray's texts by key: the user-interface program's text, the key
// itself while the program is not linked.
#pragma once

#include "Platform/MFC/CString.h"

CString TrayText(const char* key);
