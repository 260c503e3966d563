/*
 * Checks and actions around a setup run: free disk space, ending a program with its children,
 * finding out whether the main program runs, and keeping a second setup from starting. The last
 * two rest on named events, whose existence is the signal, whatever their state. The installer
 * event's handle is kept from RegisterInstallerEvent until ReleaseInstallerEvent, since the name
 * lasts as long as a handle to it is open.
 */
#include "nsisplugin/Guards.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Platform/Process/Process.h"
#include "Platform/Process/Toolhelp.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/UserEvent.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "nsisplugin/InstallDlgMessages.h"
#include "nsisplugin/InstallLog.h"

namespace nsisplugin {
namespace {

constexpr char16_t kMainProgramEvent[] = u"TAVVOKELMO_Drive_MAIN";
constexpr char16_t kInstallerEvent[] = u"TavvoKelmoDrive_Installer_Event";

HANDLE g_installerEvent = nullptr;  // the setup calls one export at a time

void Log(const std::string& utf8) { InstallLog(Platform::Utf8ToUtf16(utf8)); }

std::string HandleText(HANDLE handle) { return fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(handle)); }

// The file name of the program a process runs, from its program file.
std::optional<std::u16string> ProgramFileName(DWORD pid) {
  // A process that cannot be opened gives no name, so ForceKillProcess passes over it.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  WCHAR path[4096];
  const DWORD length = GetModuleFileNameExW(process, nullptr, path, 4096);
  CloseHandle(process);
  if (length == 0) return std::nullopt;
  const std::u16string full(path, length);
  const std::size_t slash = full.find_last_of(u"\\/");
  // "C:\App\a.exe" gives "a.exe"; a path without a slash is returned whole.
  return slash == std::u16string::npos ? full : full.substr(slash + 1);
}

void Kill(DWORD pid) {
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
}

}  // namespace

std::u16string CheckAvailableCapacity(const std::u16string& path) {
  Log(fmt::format("check space:{}\n", Platform::Utf16ToUtf8(path)));
  ULARGE_INTEGER available{}, total{}, free{};
  // If the space cannot be read, the path is accepted and no error is shown.
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) return path;
  const unsigned long long freeKB = free.QuadPart / 1024;
  Log(fmt::format("{} available space:{}KB\n", Platform::Utf16ToUtf8(path), freeKB));
  // Exactly the minimum is enough. The division above rounds down, so a part of a KB does not
  // count.
  if (freeKB >= kMinimumFreeKB) return path;
  Sleep(kCapacityErrorWaitMs);
  PostWithRetries(kShowError, "WM_SHOW_ERROR", 1, kCapacityErrorAttempts);
  return {};
}

void ForceKillProcess(const std::u16string& exeName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::vector<std::pair<DWORD, DWORD>> processes;  // pid, parent, in the snapshot's order
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    processes.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
  CloseHandle(snapshot);
  std::optional<DWORD> target;
  for (const auto& [pid, parent] : processes) {
    // The comparison is exact, including case, and the first match in snapshot order is taken;
    // other instances are left running unless they descend from it.
    if (ProgramFileName(pid) == exeName) {
      target = pid;
      break;
    }
  }
  if (!target) return;
  std::multimap<DWORD, DWORD> children;
  for (const auto& [pid, parent] : processes) children.emplace(parent, pid);
  // Leaves first, so that no child is left to be taken in elsewhere.
  std::function<void(DWORD)> end = [&](DWORD pid) {
    const auto range = children.equal_range(pid);
    // Skips a process listed as its own parent, which would recurse without end. For A with child
    // B and grandchild C, the order is C, B, A.
    for (auto it = range.first; it != range.second; ++it)
      if (it->second != pid) end(it->second);
    Kill(pid);
  };
  end(*target);
}

bool IsKelmoDriveRunning() {
  bool running = false;
  // Logged as it stands when the session check answers false, as OpenEventW is not tried then.
  DWORD error = ERROR_FILE_NOT_FOUND;
  // A root setup does not see the events of the session user's programs.
  if (const std::optional<bool> held = Platform::ActiveSessionUserHoldsNamedEvent(kMainProgramEvent)) {
    running = *held;
  } else if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kMainProgramEvent)) {
    CloseHandle(event);
    running = true;
  } else {
    error = GetLastError();
  }
  if (running)
    Log(fmt::format("{} is running\n", "Tavvo Kelmo Drive"));
  else
    Log(fmt::format("{} is not running, last error: {}\n", "Tavvo Kelmo Drive", error));
  return running;
}

bool RegisterInstallerEvent() {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, kInstallerEvent);
  // Read at once, before another call can change it: for an existing name CreateEventW still
  // returns a handle, and this code is the one sign of it.
  const DWORD error = GetLastError();
  if (!event) {
    Log(fmt::format("Failed to create Installer event: {}, ec: {}\n", "TavvoKelmoDrive_Installer_Event", error));
    return false;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    Log("Another Installer instance is already running\n");
    // Keeping this handle would hold the name alive after the other setup has ended.
    CloseHandle(event);
    return false;
  }
  Log(fmt::format("Create Installer event: {}\n", HandleText(event)));
  g_installerEvent = event;
  return true;
}

void ReleaseInstallerEvent() {
  // Makes a release without a registration, or a second release, do nothing.
  if (!g_installerEvent) return;
  Log(fmt::format("Close Installer event: {}\n", HandleText(g_installerEvent)));
  CloseHandle(g_installerEvent);
  g_installerEvent = nullptr;
}

}  // namespace nsisplugin
