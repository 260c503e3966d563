// The upgrader's entry: parameters, pipes, configuration, admission, the
// run, and the wait for its two phases. Answers 0 on every path.
#pragma once

#include "Platform/Win32/Types.h"

int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
