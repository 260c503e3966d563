/*
 * Lets a root process ask whether a given user, or the user of the active session, holds a named
 * event. It rebuilds the path of the event's mark file under the user's runtime directory and
 * under the temporary folder, opens it step by step, and probes for the lock that holders keep on
 * it. The probe itself creates no file and takes no lock.
 */
#include "Platform/Sync/UserEvent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Env/TempFolder.h"
#include "Platform/Shell/Session.h"
#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"

namespace Platform {
namespace {

// Opens parts under base one step at a time without following a link:
// every part, and the base when baseIsUsers, must belong to uid, the last
// part must be a plain file. -1 when any step fails.
int OpenOwned(const std::string& base, bool baseIsUsers, const std::vector<std::string>& parts, unsigned uid) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && baseIsUsers && (::fstat(fd, &st) != 0 || st.st_uid != uid)) {
    ::close(fd);
    return -1;
  }
  for (std::size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test below then refuses.
    int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY));
    ::close(fd);
    fd = next;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != uid || (last && !S_ISREG(st.st_mode)))) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Whether some process keeps the mark locked; asked without taking a lock.
bool Held(int fd) {
  struct flock lock {};
  // Holders keep read locks, which conflict only with a write lock, so that is the kind to ask
  // about.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

}  // namespace

BOOL UserHoldsNamedEvent(unsigned uid, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::geteuid() != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::string file = RuntimeObjectFileName(ObjectNameWithoutScope(name));
  struct Place {
    std::string base;
    bool baseIsUsers;
    std::vector<std::string> parts;
  };
  std::vector<Place> places;
  // Which folder the user's processes chose depends on their XDG_RUNTIME_DIR, so both are tried;
  // one that cannot be opened is skipped.
  if (auto runtime = GetUserRuntimeDirectory(uid)) places.push_back({*runtime, true, {"kelmodrive", "event", file}});
  places.push_back({GetTempFolderNative(), false, {"kelmodrive-" + std::to_string(uid), "event", file}});
  for (const Place& place : places) {
    int fd = OpenOwned(place.base, place.baseIsUsers, place.parts, uid);
    if (fd < 0) continue;
    const bool held = Held(fd);
    ::close(fd);
    if (held) {
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

// An empty answer means the question could not be put: the caller is not root, no active session
// was found, or its user is unknown or root. Otherwise the answer is that of UserHoldsNamedEvent.
std::optional<bool> ActiveSessionUserHoldsNamedEvent(LPCWSTR name) {
  if (::geteuid() != 0) return std::nullopt;
  PWTS_SESSION_INFOW sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return std::nullopt;
  std::optional<DWORD> active;
  for (DWORD i = 0; i < count && !active; ++i)
    if (sessions[i].State == WTSActive) active = sessions[i].SessionId;
  // The list can go already, as the session id was copied out.
  WTSFreeMemory(sessions);
  HANDLE token = nullptr;
  if (!active || !WTSQueryUserToken(*active, &token)) return std::nullopt;
  const std::optional<UserIdentity> user = GetTokenUser(token);
  CloseHandle(token);
  if (!user || user->uid == 0) return std::nullopt;
  return UserHoldsNamedEvent(user->uid, name) != FALSE;
}

}  // namespace Platform
