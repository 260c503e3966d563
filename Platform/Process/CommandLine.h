// The process's command line (GetCommandLineW): its arguments, program
// path first, joined by blanks, each one that is empty or holds a blank, a
// tab or a quote written in quotes by the Windows rules.
#pragma once

#include <string>

#include "Platform/Win32/Types.h"

// The same text for the whole life of the process.
LPWSTR GetCommandLineW();

namespace Platform {
// Appends one argument as the Windows rules take it back: as it is, or in
// quotes when it is empty or holds a blank, a tab or a quote.
void AppendQuotedArgument(std::u16string& line, const std::u16string& arg);
}  // namespace Platform
