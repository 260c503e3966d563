// Room for a package download.
#pragma once

#include <cstdint>
#include <string>

// More free bytes than this are needed for a download.
inline constexpr std::uint64_t kRequiredFreeSpace = 314572800;

// Whether the file system of the package's folder has more than 300 MiB
// available to the caller; a query that fails counts as too little.
bool HasRoomForPackage(const std::u16string& packagePath);
