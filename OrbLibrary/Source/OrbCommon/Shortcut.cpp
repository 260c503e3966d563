/*
 * Answers any shortcut path with an empty target, reading no file.
 */
#include "OrbCommon/Shortcut.h"

namespace OrbCommon {

CString ResolveShortcut(const CString&) { return CString(); }

}  // namespace OrbCommon
