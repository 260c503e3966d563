// A trash-view message: what the writer stores into an archive over a
// memory file, as bytes.
#pragma once

#include <functional>
#include <vector>

#include "Platform/Win32/Types.h"

class CArchive;

std::vector<BYTE> ArchiveMessage(const std::function<void(CArchive&)>& write);
