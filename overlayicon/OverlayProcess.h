// The overlay extension's one drive view in the process, made on first use.
#pragma once

#include "overlayicon/OverlayIconData.h"

COverlayIconData& TheOverlayIconData();
