// The command line as it may be logged: a sign-in link handed over with
// "--uri-scheme" carries one-time keys in its query.
#pragma once

#include "Platform/MFC/CString.h"

namespace Vesper {

// The text with the value of every query parameter of every address in it
// ("scheme://...?name=value&...") replaced by "***"; names, the rest of the
// address and the other arguments stay.
CString MaskCommandLineForLog(const CString& commandLine);

}  // namespace Vesper
