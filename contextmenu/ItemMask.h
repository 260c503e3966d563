// Sets of menu item ids: bit n of a 64-bit mask stands for item id n.
#pragma once

#include "Platform/Win32/Types.h"

using ItemMask = ULONGLONG;

// The bit of an id; an id outside 0 to 63 throws std::out_of_range
// ("Invalid Index!").
ItemMask ItemBit(int id);
bool HasItem(ItemMask mask, int id);
