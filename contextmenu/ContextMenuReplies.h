// The reader of the main program's answer to a right-click. It never
// throws: an answer that cannot be read is a failed request.
#pragma once

#include <span>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "Platform/Win32/Types.h"

// A right-click's answer: true for magic 109, after "CONTEXTMENU_SET" has
// replaced the information or "CONTEXTMENU_RESET" reset it (any other
// command changes nothing); false, with the information unchanged, for
// another magic or an unreadable answer.
bool ApplyRightClickReply(CExplorerInformation& information, std::span<const BYTE> reply);
