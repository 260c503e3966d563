// Zip archives of folders, made in process: written under a temporary name
// beside the zip and renamed into place once complete, removed on any
// failure. Symbolic links are left out, never followed.
#pragma once

#include <string>

namespace ZipPack {

enum class Layout {
  FolderAsTopEntry,  // "<folder name>/…"
  FolderContents,    // the folder's entries at the top
};

// Native paths; 0 or the errno-style failure (also for a missing folder).
int PackFolder(const std::string& folder, const std::string& zip, Layout layout);

}  // namespace ZipPack
