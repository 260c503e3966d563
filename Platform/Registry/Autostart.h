// The per-user start entries of the registry as XDG autostart entries.
//
// The values of HKEY_CURRENT_USER "Software\Microsoft\Windows\CurrentVersion\Run"
// are the files "<config>/autostart/<value name>.desktop": writing a string
// value writes the entry (Exec is the command with the program path in its
// native form, the command itself is kept beside it) and deleting it removes
// the file. The values of "...\Explorer\StartupApproved\Run" answer whether
// the user turned an entry off in the desktop's start-up settings: 12 bytes,
// the first 0x02 for an entry that is on and 0x03 for one marked
// "Hidden=true" or "X-GNOME-Autostart-enabled=false". Deleting that value
// clears the marks; writing it is refused, since only the desktop sets them.
// Both keys always exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Win32/Types.h"

namespace Platform::Autostart {

enum class MappedKey { None, Run, Approved };

// Which mapped key, if any, a path below HKEY_CURRENT_USER names.
MappedKey Classify(const std::vector<std::u16string>& path);

// configFolder: the user's XDG config folder. Win32 codes; a missing entry
// is ERROR_FILE_NOT_FOUND.
LONG QueryValue(const std::string& configFolder, MappedKey key, std::u16string_view name, DWORD* type,
                std::string* data);
LONG SetValue(const std::string& configFolder, MappedKey key, std::u16string_view name, DWORD type,
              std::string_view data);
LONG DeleteValue(const std::string& configFolder, MappedKey key, std::u16string_view name);

// The Exec line of a Windows command line: the first argument mapped to its
// native path, every argument quoted as the desktop entry format wants.
std::string ExecLineOf(std::u16string_view command);

}  // namespace Platform::Autostart
