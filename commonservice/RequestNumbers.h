// Numbers of the common service's requests: an integer gives its low 32
// bits, a fractional number is cut toward zero; booleans count as 1 and 0
// only where a member takes them. Anything else raises the JSON library's
// type error.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "Platform/Win32/Types.h"

INT32 ReadRequestNumber(const nlohmann::json& value, bool takesBooleans);
