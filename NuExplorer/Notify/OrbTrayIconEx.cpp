/*
 * Gives the tray icon its out-of-line destructor, which adds no steps.
 */
#include "NuExplorer/Notify/OrbTrayIconEx.h"

COrbTrayIconEx::~COrbTrayIconEx() = default;
