// The name of the user the process runs as (GetUserNameA): the account
// name of the effective uid, else LOGNAME or USER.
#pragma once

#include "Platform/Win32/Types.h"

// TRUE with the name and its length with the terminator in *size; FALSE
// with ERROR_INSUFFICIENT_BUFFER (and the needed size) when it does not
// fit, or ERROR_NONE_MAPPED when no name is known.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
