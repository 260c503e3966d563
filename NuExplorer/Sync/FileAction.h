// The kinds of local change the directory watcher reports, and the refined
// action it hands to the sync engine.
#pragma once

#include <cstdint>
#include <string>

#include "OrbFileSystem/WinPath.h"

// Values 1 to 5 equal the raw FILE_ACTION_* codes of a change record.
enum class FileAction : std::int32_t {
  Unknown = 0,
  Added = 1,
  Removed = 2,
  Modified = 3,
  RenamedOldName = 4,
  RenamedNewName = 5,
  Renamed = 6,
  Moved = 7,
  RecursiveAdded = 8,
};

// The value's name ("Added", ...); "Exception!!" for any other value.
std::u16string FileActionToString(FileAction action);

struct RefinedAction {
  FileAction action = FileAction::Unknown;
  OrbFileSystem::WinPath oldPath;  // empty unless Renamed or Moved
  OrbFileSystem::WinPath path;
};
