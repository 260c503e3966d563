// The reader of the main program's push to the overlay extension. It never
// throws: a push that cannot be read is ignored.
#pragma once

#include <span>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "Platform/Win32/Types.h"

// A push: any leading integer, then "OVERLAYICON_SET" replaces the
// information (true); another command, or bytes that cannot be read,
// leave it unchanged (false).
bool ApplyOverlayPush(CExplorerInformation& information, std::span<const BYTE> payload);
