#include "NuCommon/AppRunState.h"

std::atomic<std::uint8_t> g_appFlags{0};
std::atomic<int> AppIsTerminated{0};
