// The user name the log collection is told: kept in the product key's value
// "username" from the first start on.
#pragma once

#include "Platform/MFC/CString.h"

// "username" of the product key under HKEY_CURRENT_USER; when that is empty
// or missing, the system's user name, which is then stored there. Later
// starts keep the stored name even if the system's one changes.
CStringA GetWindowsUserName();
