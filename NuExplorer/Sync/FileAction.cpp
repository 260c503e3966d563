/*
 * Turns a FileAction into the name of its enumerator, with one return per case.
 */
#include "NuExplorer/Sync/FileAction.h"

std::u16string FileActionToString(FileAction action) {
  switch (action) {
    case FileAction::Unknown:
      return u"Unknown";
    case FileAction::Added:
      return u"Added";
    case FileAction::Removed:
      return u"Removed";
    case FileAction::Modified:
      return u"Modified";
    case FileAction::RenamedOldName:
      return u"RenamedOldName";
    case FileAction::RenamedNewName:
      return u"RenamedNewName";
    case FileAction::Renamed:
      return u"Renamed";
    case FileAction::Moved:
      return u"Moved";
    case FileAction::RecursiveAdded:
      return u"RecursiveAdded";
  }
  // Reached only by a value outside the enumerators, such as 9 cast from an integer; the switch
  // has no default label.
  return u"Exception!!";
}
