// The names of the two copies a conflict leaves on each side.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "OrbFileSystem/WinPath.h"

inline constexpr std::u16string_view kConflictLocalPrefix = u"Conflict_Local";
inline constexpr std::u16string_view kConflictServerPrefix = u"Conflict_Server";

// The path with its file name replaced by "<prefix>_<name>", or with a
// number by "<prefix>(<number>)_<name>".
OrbFileSystem::WinPath MakeConflictCopyPath(const OrbFileSystem::WinPath& path, std::u16string_view prefix,
                                            std::optional<std::int32_t> number = std::nullopt);
