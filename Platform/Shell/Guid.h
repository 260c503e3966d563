// New GUIDs: random (version 4, RFC 4122 variant) from the system's random
// source.
#pragma once

#include "Platform/Win32/Types.h"

// S_OK with a new GUID; E_FAIL (the GUID zeroed) when the random source
// cannot be read; E_INVALIDARG for a null pointer.
HRESULT CoCreateGuid(GUID* guid);
