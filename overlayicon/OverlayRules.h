// When each of the six overlays shows on an item, by the attributes the
// main program answered for it.
#pragma once

#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"

enum class OverlayKind { kLock, kReadonly, kMemberReceived, kMemberShared, kUrlShare, kAccessRestriction };

// Never without an answer (found false).
bool OverlayApplies(OverlayKind kind, bool found, const ShellItemAttribute& record);
