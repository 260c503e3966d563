/*
 * Answers process queries from /proc through two kinds of handle. A snapshot copies the process
 * list once, and the First and Next calls then walk that copy with a cursor kept in the object
 * under its lock. An opened process keeps its pid, start time, program path and an open descriptor
 * of the program file; the path, image and terminate calls check the process against /proc again
 * before they act. A handle of the wrong kind fails those calls with ERROR_INVALID_HANDLE.
 */
#include "Platform/Process/Toolhelp.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Pipe/PipePeer.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/PathMap.h"

namespace Platform {
namespace {

// The kernel appends this to the target of a process's exe link once the file has been unlinked.
constexpr char kDeletedMark[] = " (deleted)";

std::string ProcPath(DWORD pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// The parent id and name of a process from its stat line; false when it
// has gone.
bool ReadStat(DWORD pid, DWORD& parent, std::string& name) {
  const std::string text = PipeDetail::ProcessStatLine(static_cast<pid_t>(pid));
  const std::size_t open = text.find('(');
  // The name may itself hold parentheses, so it runs to the last one: "42 (a) b) S 1" gives the
  // name "a) b" and parent 1.
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  name = text.substr(open + 1, close - open - 1);
  // After the name: state, then the parent id.
  char state = 0;
  unsigned long ppid = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %lu", &state, &ppid) != 2) return false;
  parent = static_cast<DWORD>(ppid);
  return true;
}

class Snapshot : public KernelObject {
 public:
  struct Entry {
    DWORD pid;
    DWORD parent;
    std::u16string name;
  };
  std::vector<Entry> entries;
  // Index of the entry handed out next, guarded by lock; entries do not change once the handle
  // exists.
  std::size_t next = 0;
  std::mutex lock;
};

// Distinct from the Platform::ProcessObject of ProcessObject.h: including that header here would
// make the unqualified name ambiguous below.
class ProcessObject : public KernelObject {
 public:
  DWORD pid = 0;
  unsigned long long startTime = 0;
  // The program file opened with the process, and its path then.
  int exeFd = -1;
  std::string exe;
  ~ProcessObject() override {
    if (exeFd >= 0) ::close(exeFd);
  }
  // The same process still runs that same file.
  bool Unchanged() const {
    // The start time tells a reused pid apart; the file comparison catches the same process
    // running another program, since execve changes neither pid nor start time. The open exeFd
    // keeps the inode number from being given to a new file.
    if (PipeDetail::ProcessStartTime(static_cast<pid_t>(pid)) != startTime) return false;
    struct stat pinned{}, now{};
    return ::fstat(exeFd, &pinned) == 0 && ::stat(ProcPath(pid, "exe").c_str(), &now) == 0 &&
           pinned.st_dev == now.st_dev && pinned.st_ino == now.st_ino;
  }
};

BOOL Fill(Snapshot& snapshot, LPPROCESSENTRY32W entry) {
  if (!entry) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(snapshot.lock);
  if (snapshot.next >= snapshot.entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const Snapshot::Entry& e = snapshot.entries[snapshot.next++];
  const DWORD size = entry->dwSize;
  std::memset(entry, 0, sizeof *entry);
  entry->dwSize = size;
  entry->th32ProcessID = e.pid;
  entry->th32ParentProcessID = e.parent;
  // At most 259 of the 260 units are copied; the cleared last one ends the name.
  const std::size_t n = std::min<std::size_t>(e.name.size(), 259);
  std::memcpy(entry->szExeFile, e.name.data(), n * sizeof(WCHAR));
  return TRUE;
}

}  // namespace

HANDLE OpenProcessImage(HANDLE process) {
  auto object = LookupHandleAs<ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  // The mark without its terminator, 10 characters, compared with the end of the path.
  const std::size_t mark = sizeof kDeletedMark - 1;
  if (object->exe.size() >= mark && object->exe.compare(object->exe.size() - mark, mark, kDeletedMark) == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The path must still name the file the process runs.
  struct stat pinned{}, atPath{};
  if (!object->Unchanged() || ::fstat(object->exeFd, &pinned) != 0 || ::stat(object->exe.c_str(), &atPath) != 0 ||
      pinned.st_dev != atPath.st_dev || pinned.st_ino != atPath.st_ino) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The new handle gets its own descriptor, since exeFd is closed along with the process object.
  const int fd = ::fcntl(object->exeFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    Platform::SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<FileObject>(fd, false, object->exe));
}

bool IsOpenedProcess(HANDLE process) { return LookupHandleAs<ProcessObject>(process) != nullptr; }

BOOL TerminateOpenedProcess(HANDLE process) {
  auto object = LookupHandleAs<ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only the very process that was opened, never one that took its number.
  if (!object->Unchanged()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // ESRCH means the process ended after the check, which is the result wanted, so it counts as
  // success.
  if (::kill(static_cast<pid_t>(object->pid), SIGKILL) != 0 && errno != ESRCH) {
    Platform::SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

}  // namespace Platform

using Platform::Snapshot;

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  // Other flags may be set beside TH32CS_SNAPPROCESS; the process id argument is ignored.
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    Platform::SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<Snapshot>();
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Only wholly numeric names are processes: 42 passes, self and 42x do not.
    if (!*e->d_name || *end || pid == 0) continue;
    DWORD parent = 0;
    std::string name;
    if (!Platform::ReadStat(static_cast<DWORD>(pid), parent, name)) continue;  // gone meanwhile
    snapshot->entries.push_back({static_cast<DWORD>(pid), parent, Platform::Utf8ToUtf16(name)});
  }
  ::closedir(proc);
  return Platform::RegisterHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  auto s = Platform::LookupHandleAs<Snapshot>(snapshot);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    // The lock is released before Fill, which takes it again; a std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(s->lock);
    s->next = 0;
  }
  return Platform::Fill(*s, entry);
}

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  auto s = Platform::LookupHandleAs<Snapshot>(snapshot);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Platform::Fill(*s, entry);
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  auto object = std::make_shared<Platform::ProcessObject>();
  object->pid = processId;
  // A start time of 0 stands for no such process, so pid 0 is refused without a lookup.
  object->startTime = processId ? Platform::PipeDetail::ProcessStartTime(static_cast<pid_t>(processId)) : 0;
  if (object->startTime == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string link = Platform::ProcPath(processId, "exe");
  object->exeFd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  char exe[4096];
  // readlink adds no terminator, so the length n goes with the buffer into assign. A failed open
  // gives -1 and is refused below.
  const ssize_t n = object->exeFd >= 0 ? ::readlink(link.c_str(), exe, sizeof exe - 1) : -1;
  // Opened and read after the start time: a pid reused meanwhile shows as
  // another start time.
  if (n <= 0 || Platform::PipeDetail::ProcessStartTime(static_cast<pid_t>(processId)) != object->startTime) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  object->exe.assign(exe, static_cast<std::size_t>(n));
  SetLastError(ERROR_SUCCESS);
  return Platform::RegisterHandle(object);
}

DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size) {
  auto object = Platform::LookupHandleAs<Platform::ProcessObject>(process);
  if (!object || module || !fileName || size == 0) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!object->Unchanged()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const std::u16string path = Platform::FromNativePath(object->exe);
  // One unit is kept for the terminator: with size 10 a path of 12 units is cut to 9 and sets
  // ERROR_INSUFFICIENT_BUFFER, while the call still returns 9. A path of 9 fits whole.
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(path.size(), size - 1));
  std::memcpy(fileName, path.data(), n * sizeof(WCHAR));
  fileName[n] = 0;
  SetLastError(path.size() >= size ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return n;
}
