// The window surface of the platform layer.
#pragma once

#include "Platform/Window/Backend.h"
#include "Platform/Window/Clipboard.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/LastInput.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Placement.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/SessionEvents.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"
