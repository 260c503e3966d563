// Which paths folder sync touches and which folders may become sync folders,
// and the localized names of the server's virtual folders by language.
// Paths are in Windows form.
#pragma once

#include <unordered_map>
#include <utility>
#include <vector>

#include "NuExplorer/Sync/VirtualFolder.h"
#include "OrbFileSystem/WinPath.h"
#include "controls/OrbTheme.h"

using OrbFileSystem::WinPath;

// The file name is "desktop.ini" or "autorun.inf" (any case).
bool IsExcludedFileName(const WinPath& path);
// The file name is not empty and starts with "~".
bool IsNameStartingWithTilde(const WinPath& path);
// The extension is ".downloading" or ".mbdownload" (any case), alone or
// followed by decimal digits only: a.txt.downloading, a.mbdownload2; not
// notes.downloading-old, and not a file named only ".downloading".
bool IsDownloadTemporaryFile(const WinPath& path);
// Without its drive, the path is one of the drive's fixed root folders
// (names of the program's UI language) or empty.
bool IsFixedRootPath(const WinPath& path);
// The path is the folder of an entry of the known-folder list (the home
// folder, the user folders, the application and system folders).
bool IsKnownFolder(const WinPath& path);

using VirtualFolderNames = std::vector<std::pair<WinPath, VirtualFolder>>;
using VirtualFolderNameTable = std::unordered_map<ExplorerLanguage::Language, VirtualFolderNames>;

// Per language, the seven (name, virtual folder) entries in their fixed
// order; ShareShared comes before Shared. Built on the first call.
const VirtualFolderNameTable& GetVirtualFolderNameTable();
// The language's list; empty for a language not in the table.
VirtualFolderNames GetVirtualFolderNames(const VirtualFolderNameTable& table, ExplorerLanguage::Language language);
