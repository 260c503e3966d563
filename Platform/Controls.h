// The common controls of the platform layer.
#pragma once

#include "Platform/Controls/CommonControls.h"
#include "Platform/Controls/Edit.h"
#include "Platform/Controls/Progress.h"
