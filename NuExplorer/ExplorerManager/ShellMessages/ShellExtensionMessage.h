// The shell extensions' side of the main pipe: a request in the envelope
// (magic, command, payload), and the attribute record answered to one.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "Platform/Win32/Types.h"

class CArchive;

// The bytes of magic, command and what `payload` writes, stored through an
// archive with a 4096-byte buffer over a memory file of 1024 bytes.
std::vector<BYTE> WriteShellExtensionMessage(INT32 magic, const char16_t* command,
                                             const std::function<void(CArchive&)>& payload);
// One attribute record, or nothing when the bytes cannot be read as one.
std::optional<ShellItemAttribute> ReadShellItemAttribute(std::span<const BYTE> bytes);
