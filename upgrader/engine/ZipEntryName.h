// Whether a zip entry's name stays inside the folder it is unpacked into.
#pragma once

#include <string>

// False for an empty name, one with a NUL or a backslash, an absolute one,
// one that begins with a drive ("C:") and one with a ".." part.
bool IsSafeZipEntryName(const std::string& name);
