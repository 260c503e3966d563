// The Win32 surface of the platform layer.
#pragma once

#include "Platform/Win32/Types.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Tick.h"
