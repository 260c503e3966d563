// The file version of a package: its version note's "FileVersion".
#pragma once

#include <string>

bool GetFileVersionString(const std::u16string& path, std::string& version);
