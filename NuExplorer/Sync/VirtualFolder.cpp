/*
 * Maps a virtual folder to a string literal, which callers must not free.
 */
#include "NuExplorer/Sync/VirtualFolder.h"

const char* VirtualFolderName(VirtualFolder folder) {
  switch (folder) {
    case VirtualFolder::Nothing: return "Nothing";
    case VirtualFolder::Personal: return "Personal";
    case VirtualFolder::Share: return "Share";
    case VirtualFolder::Shared: return "Shared";
    case VirtualFolder::ShareShared: return "ShareShared";
    case VirtualFolder::Collaborative: return "Collaborative";
    case VirtualFolder::MessageRoom: return "MessageRoom";
  }
  // Reached only by a number outside the enum, such as 7.
  return "-";
}
