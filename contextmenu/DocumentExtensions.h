// The extensions of the documents the drive opens in its editors.
#pragma once

#include "Platform/MFC/CString.h"

// Whether a dotted extension is exactly one of them (case-sensitive:
// callers pass lower case).
bool IsOfficeExtension(const CString& extension);
