// The texts of the menu's items in the five languages of the program.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// The label of an item id in a UI language id (1028, 2052, 1041, 1042,
// any other English); empty for an id without a label.
CString MenuLabelOf(int id, LANGID language);
