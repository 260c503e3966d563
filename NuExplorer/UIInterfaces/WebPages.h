// Service web pages opened for the user, signed in where the session allows.
#pragma once

#include "Platform/MFC/CString.h"

// Through the active account's company-drive server manager, with the
// session passed on; else (or when that fails) by the desktop's handler,
// logging a failure.
void OpenURLWithCookieIfExists(const CString& url);
