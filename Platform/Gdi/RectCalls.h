// Rectangle arithmetic of the drawing layer. A rectangle holds its left and
// top edges, not its right and bottom ones.
#pragma once

#include "Platform/Win32/Types.h"

BOOL PtInRect(const RECT* rect, POINT point);
