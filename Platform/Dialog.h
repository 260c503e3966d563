// The dialog surface of the platform layer.
#pragma once

#include "Platform/Dialog/Controls.h"
#include "Platform/Dialog/Dialog.h"
#include "Platform/Dialog/DialogTemplate.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Dialog/Resources.h"
