// The GDI+ surface of the platform layer.
#pragma once

#include "Platform/GdiPlus/Brushes.h"
#include "Platform/GdiPlus/Graphics.h"
#include "Platform/GdiPlus/Image.h"
#include "Platform/GdiPlus/Path.h"
#include "Platform/GdiPlus/TextTypes.h"
#include "Platform/GdiPlus/Types.h"
