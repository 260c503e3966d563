// Internal: pipe names, as the pipe calls take them apart.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Win32/Types.h"

namespace Platform::PipeDetail {

// ASCII letters folded to lower case, as pipe names compare.
std::u16string Lower(std::u16string_view s);
// The name after "\\.\pipe\", or nullopt.
bool PipeNameOf(LPCWSTR path, std::u16string& name);

}  // namespace Platform::PipeDetail
