// The folder views a file manager shows: each open window's folder and its
// items in view order. The host program registers the views it shows; the
// extensions ask which view shows a folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Platform {

// A window shows the folder (Windows form) with these items (their full
// parsing names) in view order; showing it again replaces them.
void ShowFolderView(const std::u16string& folder, std::vector<std::u16string> items);
void CloseFolderView(const std::u16string& folder);
// The items of the view of the folder (compared without regard to ASCII
// case and a trailing "\"), or none when no window shows it.
std::optional<std::vector<std::u16string>> FolderViewItems(const std::u16string& folder);

}  // namespace Platform
