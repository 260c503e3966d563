// Readers of what the main program sends the overlay extension. Neither
// throws: bytes that cannot be read are a failed query or an ignored push.
#pragma once

#include <optional>
#include <span>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "Platform/Win32/Types.h"

// A push: any leading integer, then "OVERLAYICON_SET" replaces the
// information (true); another command, or bytes that cannot be read,
// leave it unchanged (false).
bool ApplyOverlayPush(CExplorerInformation& information, std::span<const BYTE> payload);
// The answer to an attribute query, or nothing when it cannot be read.
std::optional<ShellItemAttribute> ReadOverlayAttributeReply(std::span<const BYTE> reply);
