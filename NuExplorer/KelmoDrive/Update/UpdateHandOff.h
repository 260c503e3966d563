// The self-update hand-off: the updater's files copied into the per-user
// Update folder, each program and library checked against the makers'
// signers on the copy itself, and the launcher started from there with the
// update command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace UpdateHandOff {

// The addresses the launcher's update needs (UTF-8).
struct LauncherUrls {
  std::string appUrl;
  std::string appMetaUrl;
  std::string backupUrl;
};

// "<local application data>/Tavvo Kelmo Drive/Update".
std::filesystem::path UpdateFolder();
// The launcher's file name as installed.
std::string LauncherFileName();
// The program folder's files the hand-off copies when no upgrader was
// downloaded, the launcher first.
std::vector<std::string> UpdaterFileSet();

// [launcher, "$update", "$appurl", appUrl, "$appMetaUrl", appMetaUrl,
//  "$backupUrl", backupUrl]: each value one element, whatever it holds.
std::vector<std::string> LauncherArguments(const std::string& launcher, const LauncherUrls& urls);

// Copies the named files (every regular file when `names` is empty) of
// `source` into `updateFolder`, made 0700 when missing. A link or anything
// but a regular file is refused. Each file is written under a temporary name
// and renamed; a program or library (executable, or a shared library by
// name) is copied with its ".sig" and renamed into place only once the copy
// passed the signer check against `signers`. False, logged, at the first
// failure: then nothing may be started from the folder.
bool CopyCheckedFiles(const std::filesystem::path& source, const std::vector<std::string>& names,
                      const std::filesystem::path& updateFolder, const std::vector<std::u16string>& signers);

// Starts the launcher with the arguments (argv[0] its path), without a
// shell; true once it runs. Logged when it cannot be started.
bool StartLauncher(const std::vector<std::string>& arguments);

// The program's own folder: the source of the updater's files.
std::filesystem::path ProgramFolder();
// The program folder's files copied after a downloaded upgrader.
std::vector<std::string> OwnFileSet();

// The hand-off: the downloaded upgrader (every file of `download`) and then
// the own file set, or, with an empty `download`, the updater file set,
// copied as CopyCheckedFiles does; once all are in place, the launcher's
// start from the Update folder is posted to the main window (3726), which
// quits after the launcher runs. False when anything failed: nothing is
// posted and the program runs on.
bool CopyFilesAndRunUpgrade(const std::filesystem::path& programFolder, const std::filesystem::path& download,
                            const std::filesystem::path& updateFolder, const LauncherUrls& urls,
                            const std::vector<std::u16string>& signers);

}  // namespace UpdateHandOff
