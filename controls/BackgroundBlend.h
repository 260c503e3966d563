// A palette colour mixed over the window background (palette colour 2).
#pragma once

#include <cstdint>

#include "Platform/Win32/Types.h"

// Colour `index` weighted by alpha (0 to 255) over colour 2: 255 gives the
// colour, 0 the background.
COLORREF BlendWithBackground(std::int32_t index, UINT alpha);
