// The drawing surface of the platform layer.
#pragma once

#include "Platform/Gdi/Dc.h"
#include "Platform/Gdi/Draw.h"
#include "Platform/Gdi/Fonts.h"
#include "Platform/Gdi/GdiTypes.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/Gdi/Text.h"
#include "Platform/Gdi/RectCalls.h"
#include "Platform/Gdi/ThemeParts.h"
#include "Platform/Gdi/ThemeText.h"
