// The package's version file ("VersionInfo.json"): which installed files to
// replace, which need a restart, and whether the drive driver is current.
// An installed file that differs from its listed version is moved aside to
// "(n)<name>" and its moved copy deleted, so that a file in use can still be
// replaced.
#pragma once

#include <map>
#include <string>

namespace nsisplugin {

struct FileInfoEntry {
  bool restart = false;
  std::string version;  // UTF-8
};

// Names (UTF-8, compared byte-wise) to their entries; the first entry of a
// name counts. Lives while the plug-in stays loaded.
std::map<std::string, FileInfoEntry>& VersionInfoTable();

// Adds the file's entries to the table; failures are logged.
void LoadVersionInfo(const std::u16string& path);
// Whether the installed file must be written: absent, unlisted, or of
// another version (then moved aside).
bool CheckFileAgainstVersionInfo(const std::u16string& path);
void MoveAsideForReplace(const std::u16string& path);
// Whether the driver must be installed: "cbfs24.sys" unlisted, or listed
// with another version than `installed`.
bool NeedsCbfsInstall(const std::u16string& installed);

}  // namespace nsisplugin
