/*
 * Copies the updater's files into a private folder, checks the code among them and starts the
 * launcher. CopyCheckedFiles prepares the folder, settles the list of names and hands them one by
 * one to CopyOne, which copies to a temporary name, verifies and renames. StartLauncher does no
 * checking of its own, so it must run only after the copying has returned true. The calls share no
 * state in memory; what links them is the folder on disk.
 */
#include "NuExplorer/KelmoDrive/Update/UpdateHandOff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "OrbCommon/ProgramNames.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbLog/OrbLog.h"
#include "Platform/MFC/WinApp.h"
#include "Platform/Process/Process.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "codesign/VerifyCodeSign.h"

namespace fs = std::filesystem;

namespace UpdateHandOff {

namespace {

OrbLogger Log() { return OrbLogger(u"Notice"); }

std::string ErrorText(int error) { return std::strerror(error); }

// The name passes through the architecture and installed-name lookups, so the copy list and the
// launch path agree on it.
std::string InstalledName(const char16_t* name) {
  return Platform::Utf16ToUtf8(
      OrbCommon::InstalledProgramName(OrbCommon::GetArchModuleFileName(name, u"exe")).View());
}

// A program or a shared library: what must carry the makers' signature.
bool IsCode(const std::string& name, mode_t mode) {
  // One execute bit, whether for owner, group or others, is enough to require a signature,
  // whatever the name.
  if (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  // "name.so" or "name.so.1.2": only version numbers after the ".so".
  const std::size_t so = name.rfind(".so");
  if (so == std::string::npos || so == 0) return false;
  bool afterDot = false;
  // "a.so" skips the loop and passes, and "a.so.1.2" alternates dots and numbers. "a.so1" fails
  // because a digit must follow a dot first, "a.so..1" on the double dot, and "a.so." because it
  // ends after a dot.
  for (std::size_t i = so + 3; i < name.size(); ++i) {
    if (name[i] == '.') {
      if (afterDot) return false;
      afterDot = true;
    } else if (name[i] >= '0' && name[i] <= '9' && (afterDot || i > so + 3)) {
      afterDot = false;
    } else {
      return false;
    }
  }
  return !afterDot;
}

// The folder as a directory of this user's alone, made when missing (its
// parents with the usual mode). A link in its place is refused.
bool PrepareFolder(const fs::path& folder) {
  std::error_code error;
  // The error is not examined here: if a parent is still missing, the mkdir below fails and logs
  // it.
  fs::create_directories(folder.parent_path(), error);
  // mkdir sets the private mode at creation, leaving no moment with wider access. An existing
  // entry is accepted for now and judged by the checks that follow.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    Log().Error("Failed to create dir: {}, ec: {}", folder.string(), ErrorText(errno));
    return false;
  }
  struct stat status {};
  // lstat looks at the entry itself, so a link to a directory fails the directory test.
  if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    Log().Error("The update folder {} is no directory of this user", folder.string());
    return false;
  }
  // A folder that already existed may have a wider mode; it is narrowed before files go in.
  if ((status.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    Log().Error("Failed to restrict dir: {}, ec: {}", folder.string(), ErrorText(errno));
    return false;
  }
  return true;
}

// Copies a regular file that is no link to `target`, created anew with the
// source's permission bits; the mode of the source, or 0 on failure.
mode_t CopyRegularFile(const fs::path& source, const fs::path& target) {
  // O_NOFOLLOW makes the open fail when the last path component is a link. The type is then read
  // from the open descriptor, so it describes the very file being copied, even if the path is
  // changed meanwhile.
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    Log().Error("Copy file {} -> {} failed, ec: {}", source.string(), target.string(), ErrorText(errno));
    return 0;
  }
  struct stat status {};
  if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
    Log().Error("Copy file {} -> {} failed: no regular file", source.string(), target.string());
    ::close(in);
    return 0;
  }
  ::unlink(target.c_str());
  // The old target was just unlinked, and O_EXCL fails if something has taken its place since. The
  // mask drops write access for group and others: 0775 becomes 0755 and 0664 becomes 0644.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 0755);
  bool copied = out >= 0;
  char buffer[64 * 1024];
  while (copied) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      copied = false;
      break;
    }
    // A write may take fewer bytes than offered, so the loop goes on from the bytes already
    // written; an interrupted call is repeated.
    for (ssize_t done = 0; copied && done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) copied = false;
      else done += put;
    }
  }
  // Flushed before the caller renames the file, so the final name does not come to stand for data
  // that never reached the disk.
  if (copied && ::fsync(out) != 0) copied = false;
  // Saved now because the closing and cleaning up below may change errno.
  const int error = errno;
  if (out >= 0 && ::close(out) != 0) copied = false;
  ::close(in);
  if (!copied) {
    Log().Error("Copy file {} -> {} failed, ec: {}", source.string(), target.string(), ErrorText(error));
    ::unlink(target.c_str());
    return 0;
  }
  // The mode includes the file type bits, so it is nonzero even for a file without permission bits
  // and cannot be mistaken for failure.
  return status.st_mode;
}

// Replaces an existing target in one step; when that fails, the temporary file is removed.
bool Rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  Log().Error("Rename {} -> {} failed, ec: {}", from.string(), to.string(), ErrorText(errno));
  ::unlink(from.c_str());
  return false;
}

// One file into the folder: copied under a temporary name, checked when it
// is code (with its signature beside it), then renamed into place.
bool CopyOne(const fs::path& source, const std::string& name, const fs::path& folder,
             const std::vector<std::u16string>& signers) {
  // "Refitter" is written as ".Refitter.part" in the same folder, which keeps the final rename
  // within one file system.
  const fs::path part = folder / ("." + name + ".part");
  const mode_t mode = CopyRegularFile(source / name, part);
  if (mode == 0) return false;
  if (IsCode(name, mode)) {
    const fs::path partSignature = folder / ("." + name + ".part.sig");
    if (CopyRegularFile(source / (name + ".sig"), partSignature) == 0) {
      ::unlink(part.c_str());
      return false;
    }
    // The check reads the finished copy, so a later change to the source cannot affect what was
    // verified.
    const DWORD verdict = VerifyCodeSign(Platform::FromNativePath(part.string()), signers);
    if (verdict != 0) {
      Log().Error("{} fails the signer check ({}); not copied", (source / name).string(), static_cast<int>(verdict));
      ::unlink(part.c_str());
      ::unlink(partSignature.c_str());
      return false;
    }
    // The signature is moved first, so newly copied code gets its final name only after its
    // signature is there.
    if (!Rename(partSignature, folder / (name + ".sig"))) {
      ::unlink(part.c_str());
      return false;
    }
  }
  return Rename(part, folder / name);
}

}  // namespace

// Empty when the path cannot be converted; CopyCheckedFiles refuses an empty folder.
fs::path UpdateFolder() {
  const CString folder = OrbCommon::GetLocalAppDataPath(u"Tavvo Kelmo Drive\\Update");
  std::string native;
  if (Platform::ToNativePath(folder.View(), native) != 0) return {};
  return native;
}

std::string LauncherFileName() { return InstalledName(u"KelmoDriveLauncher"); }

std::vector<std::string> UpdaterFileSet() {
  return {LauncherFileName(), "Refitter", "strings_localized.json", InstalledName(u"KelmoDriveUtils")};
}

// Flags and values are separate elements, so a URL containing spaces or quotes needs no escaping
// at this stage.
std::vector<std::string> LauncherArguments(const std::string& launcher, const LauncherUrls& urls) {
  return {launcher, "$update", "$appurl", urls.appUrl, "$appMetaUrl", urls.appMetaUrl, "$backupUrl", urls.backupUrl};
}

bool CopyCheckedFiles(const fs::path& source, const std::vector<std::string>& names, const fs::path& updateFolder,
                      const std::vector<std::u16string>& signers) {
  if (updateFolder.empty() || !PrepareFolder(updateFolder)) return false;
  std::vector<std::string> files = names;
  if (files.empty()) {
    std::error_code error;
    fs::directory_iterator entries(source, error);
    if (error) {
      Log().Error("Failed to open directory: {}, ec: {}", source.string(), error.message());
      return false;
    }
    for (const fs::directory_entry& entry : entries) {
      // symlink_status does not follow links, so a link is recognised as one; a single link
      // rejects the whole download before copying begins.
      const fs::file_status status = entry.symlink_status(error);
      const std::string name = entry.path().filename().string();
      if (fs::is_symlink(status)) {
        Log().Error("The download folder holds a link: {}", entry.path().string());
        return false;
      }
      // Subfolders are passed over, not copied.
      if (fs::is_directory(status)) continue;
      // Signatures travel with the file they sign.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0 &&
          fs::exists(entry.path().parent_path() / name.substr(0, name.size() - 4)))
        continue;
      // Sockets and other special files are listed too, and CopyRegularFile then refuses them,
      // which fails the whole copy.
      files.push_back(name);
    }
  }
  // Files renamed before a failure stay in the folder, so its contents may be a mix of old and new
  // until a later run succeeds.
  for (const std::string& name : files)
    if (!CopyOne(source, name, updateFolder, signers)) return false;
  return true;
}

bool StartLauncher(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  std::vector<char*> argv;
  // The pointers refer to the caller's strings, which outlive this call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  std::u16string commandLine =
      Platform::Mfc::JoinCommandLine(static_cast<int>(argv.size()), argv.data(), 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // With no application name given, the program is taken from the start of the command line. The
  // wide version may write to that buffer, hence the modifiable string.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    Log().Error("Run {} failed, error:{}", arguments[0], static_cast<int>(GetLastError()));
    return false;
  }
  // Closing the handles does not end the launcher; it only gives up this process's references to
  // it.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

}  // namespace UpdateHandOff
