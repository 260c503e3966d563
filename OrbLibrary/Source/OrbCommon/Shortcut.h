// Shortcut files (".lnk") and their targets.
#pragma once

#include "Platform/MFC/CString.h"

namespace OrbCommon {

// The target of a shortcut file, with a trailing "\" for a folder; empty
// when it cannot be loaded or resolved without a user interface. There is
// no shortcut format on this platform: every shortcut resolves to nothing.
CString ResolveShortcut(const CString& shortcutPath);

}  // namespace OrbCommon
