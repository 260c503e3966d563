// The hand-off's last step: the updater in place, the launcher's start
// posted to the main window.
#include <functional>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/KelmoDrive/Update/UpdateHandOff.h"
#include "OrbCommon/ModulePath.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Win32/PathMap.h"

namespace fs = std::filesystem;

namespace UpdateHandOff {

namespace {

// The main window runs the callable, frees it and quits once it answers true.
constexpr UINT kUpdateNoticeEventMessage = 3726;

}  // namespace

// An empty path means that the module's folder could not be converted to a native path.
fs::path ProgramFolder() {
  std::string native;
  if (Platform::ToNativePath(OrbCommon::GetModuleDirPath(CString()).View(), native) != 0) return {};
  return native;
}

std::vector<std::string> OwnFileSet() { return {"strings_localized.json", LauncherFileName()}; }

bool CopyFilesAndRunUpgrade(const fs::path& programFolder, const fs::path& download, const fs::path& updateFolder,
                            const LauncherUrls& urls, const std::vector<std::u16string>& signers) {
  // The order matters: the program folder's own files are copied second, so its launcher and
  // string table replace files of the same name from the download. The empty name list in the
  // first call stands for the whole download folder, and a failed first copy skips the second.
  const bool copied = download.empty()
                          ? CopyCheckedFiles(programFolder, UpdaterFileSet(), updateFolder, signers)
                          : CopyCheckedFiles(download, {}, updateFolder, signers) &&
                                CopyCheckedFiles(programFolder, OwnFileSet(), updateFolder, signers);
  if (!copied) {
    OrbLogger(u"Notice").Error("The update folder is incomplete; the launcher is not started");
    return false;
  }
  const std::vector<std::string> arguments = LauncherArguments((updateFolder / LauncherFileName()).string(), urls);
  // On the heap and with its own copy of the arguments, because the message is handled after this
  // function has returned. Once posted, the callable belongs to the receiver.
  auto* start = new std::function<bool()>([arguments] { return StartLauncher(arguments); });
  const HWND main = NuUtility::GetMainWindow();
  if (!main || !PostMessageW(main, kUpdateNoticeEventMessage, reinterpret_cast<WPARAM>(start), 0)) {
    OrbLogger(u"Notice").Error("No main window takes the launcher's start");
    // Nothing was posted, so no receiver will free the callable.
    delete start;
    return false;
  }
  return true;
}

}  // namespace UpdateHandOff
