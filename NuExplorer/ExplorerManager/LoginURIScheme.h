// What a second start hands the main window when the browser ended a
// sign-in through the program's login URI scheme.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// Posted with message 3149 (wParam); the main window frees it.
struct LoginURISchemeInfo {
  CStringA redirectUrl;  // UTF-8
  INT32 result = 0;
};

inline constexpr UINT kLoginURISchemeMessage = 3149;

// The text with the value of every pair of its query (after the first
// "?") written as "***", for the log.
CString MaskLoginURIQuery(const CString& text);
