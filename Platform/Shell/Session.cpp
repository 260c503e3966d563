/*
 * Presents logind's session records as Windows terminal sessions, and user accounts as tokens a
 * thread can impersonate. Sessions are read from disk on every query; WTSQueryUserToken turns a
 * session's uid into a token holding a copy of the user's account data. ImpersonateLoggedOnUser
 * applies such a token to the calling thread and remembers the earlier credentials in a
 * thread-local, which RevertToSelf needs to undo it. The session folder and the table of
 * handed-out ids share one lock.
 */
#include "Platform/Shell/Session.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

extern char** environ;

namespace Platform {
namespace {

std::mutex g_lock;
std::string g_sessionFolder;  // guarded by g_lock

// A folder set by SetSessionFolder wins, then the environment variable if it is an absolute path,
// then systemd's own folder. It takes g_lock, which is not recursive, so no caller may hold that
// lock.
std::string SessionFolder() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_sessionFolder.empty()) return g_sessionFolder;
  const char* env = std::getenv("KELMODRIVE_SESSION_DIR");
  return env && env[0] == '/' ? std::string(env) : std::string("/run/systemd/sessions");
}

// Ids of sessions whose names are not numbers, handed out on first sight.
DWORD IdOfName(const std::string& name) {
  // At most 9 digits, so the number fits a DWORD: "42" is session 42, while "c2" goes to the table
  // below.
  if (!name.empty() && name.size() < 10 && std::all_of(name.begin(), name.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10));
  static std::map<std::string, DWORD> ids;
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = ids.find(name);
  if (it != ids.end()) return it->second;
  // The first such name gets 0x10000, the next 0x10001. Entries are never removed, so a name keeps
  // its id for the life of the process, but another process may number it differently.
  DWORD id = 0x10000u + static_cast<DWORD>(ids.size());
  ids.emplace(name, id);
  return id;
}

// A logind record: KEY=VALUE lines; nullopt when it cannot be read.
std::optional<std::map<std::string, std::string>> ReadRecord(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    // Splits at the first "=", so a value may contain more of them; lines without one are skipped,
    // and a repeated key keeps its last value.
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

struct Session {
  DWORD id = 0;
  WTS_CONNECTSTATE_CLASS state = WTSDown;
  std::u16string station;
  // Tells whether uid holds a fully parsed number; without it uid must not be used, since 0 would
  // mean root.
  bool hasUid = false;
  unsigned uid = 0;
  std::string user;
};

// Lists the record names first, then parses each into a Session. A folder that cannot be opened
// gives an empty list, so callers cannot tell it from a machine without sessions.
std::vector<Session> ReadSessions() {
  std::vector<Session> sessions;
  std::string folder = SessionFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return sessions;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // Passes over hidden entries and the ".ref" entries, which are not session records.
    if (name.empty() || name[0] == '.' || name.find(".ref") != std::string::npos) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    auto record = ReadRecord(folder + "/" + name);
    // A session may end between the listing and this read; its record is then left out.
    if (!record) continue;
    std::map<std::string, std::string>& values = *record;
    Session s;
    s.id = IdOfName(name);
    const std::string& state = values["STATE"];
    if (state == "active")
      s.state = WTSActive;
    else if (state == "online")
      s.state = WTSDisconnected;
    else
      s.state = WTSDown;
    // A live session of another class, such as a greeter, counts as connected but not as a user's
    // active session. A record without CLASS is treated as a user's.
    if (values.count("CLASS") && values["CLASS"] != "user" && s.state != WTSDown) s.state = WTSConnected;
    // The seat names the station if there is one, otherwise the terminal. The references stay
    // valid because a std::map does not move its values on insertion.
    const std::string& station = !values["SEAT"].empty() ? values["SEAT"] : values["TTY"];
    s.station = Utf8ToUtf16(station);
    if (values.count("UID")) {
      char* end = nullptr;
      unsigned long uid = std::strtoul(values["UID"].c_str(), &end, 10);
      // The whole value must be a number: "1000x" or an empty value leaves hasUid false.
      s.hasUid = end && *end == 0 && !values["UID"].empty();
      s.uid = static_cast<unsigned>(uid);
    }
    s.user = values["USER"];
    sessions.push_back(std::move(s));
  }
  // readdir gives no particular order, so sorting by id makes the enumeration repeatable.
  std::sort(sessions.begin(), sessions.end(), [](const Session& a, const Session& b) { return a.id < b.id; });
  return sessions;
}

// Reads all records again, so the answer reflects the present state; out is left alone when the id
// is not found.
bool FindSession(DWORD id, Session& out) {
  for (auto& s : ReadSessions())
    if (s.id == id) {
      out = s;
      return true;
    }
  return false;
}

std::optional<UserIdentity> LookupUser(unsigned uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit; the starting size is only a guess, as the loop below
  // doubles it while getpwuid_r reports ERANGE.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  if (!found) return std::nullopt;
  // The strings in pw point into buffer, so they are copied before it goes out of scope.
  return UserIdentity{uid, static_cast<unsigned>(pw.pw_gid), pw.pw_name ? pw.pw_name : "",
                      pw.pw_dir ? pw.pw_dir : "", pw.pw_shell ? pw.pw_shell : ""};
}

// What a token handle stands for: the account data as it was when the token was made, not looked
// up again later.
class TokenObject : public KernelObject {
 public:
  explicit TokenObject(UserIdentity user) : m_user(std::move(user)) {}
  UserIdentity m_user;
};

// What the thread gave up when it began to impersonate.
struct SavedCredentials {
  // The user now being impersonated, for GetImpersonatedUser; the fields after it hold the
  // credentials to return to.
  UserIdentity user;
  unsigned euid = 0;
  unsigned egid = 0;
  std::vector<gid_t> groups;
};
// Holds a value exactly while this module counts the thread as impersonating; other threads have
// their own.
thread_local std::optional<SavedCredentials> t_impersonation;

// Credentials of the calling thread only: the raw system calls, not the
// library wrappers, which change every thread of the process.
bool SetThreadCredentials(unsigned euid, unsigned egid, const std::vector<gid_t>& groups) {
  // Regains effective root first, because the following calls need it. This works while the real
  // or saved uid is still 0, and -1 leaves those two unchanged, so a later revert can do the same.
  if (::syscall(SYS_setresuid, -1, 0, -1) != 0 && ::geteuid() != 0) return false;
  if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return false;
  if (::syscall(SYS_setresgid, -1, egid, -1) != 0) return false;
  // The uid comes last: once the effective uid is no longer 0, changing groups and gid would be
  // refused.
  if (::syscall(SYS_setresuid, -1, euid, -1) != 0) return false;
  return true;
}

std::vector<gid_t> GroupsOf(const UserIdentity& user) {
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When the array is too small, getgrouplist returns -1 and puts the needed count into count, so
  // the second call has room for all groups.
  if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count);
  }
  // Trims the unused entries, which would otherwise be passed on as group 0.
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  return groups;
}

// Uses malloc because the text is released by WTSFreeMemory, which calls free. The byte count
// includes the terminator: "ann" counts 4 characters.
LPWSTR AllocText(const std::u16string& text, DWORD* bytes) {
  auto* out = static_cast<LPWSTR>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = 0;
  if (bytes) *bytes = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  return out;
}

}  // namespace

std::optional<UserIdentity> GetImpersonatedUser() {
  if (!t_impersonation) return std::nullopt;
  return t_impersonation->user;
}

// Asks for the real uid, which impersonation here does not change, so the answer stays the
// process's own user.
std::optional<UserIdentity> GetProcessUser() { return LookupUser(::getuid()); }

std::optional<UserIdentity> GetTokenUser(HANDLE token) {
  auto object = LookupHandleAs<TokenObject>(token);
  if (!object) return std::nullopt;
  return object->m_user;
}

bool IsSystemAccount() { return ::getuid() == 0; }

std::optional<std::string> GetUserRuntimeDirectory(unsigned uid) {
  std::string folder = SessionFolder();
  std::size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  // The user records lie beside the session folder: "/run/systemd/sessions" and uid 1000 lead to
  // "/run/systemd/users/1000".
  auto record = ReadRecord(folder.substr(0, slash) + "/users/" + std::to_string(uid));
  if (!record) return std::nullopt;
  const std::string& runtime = (*record)["RUNTIME"];
  if (runtime.empty() || runtime[0] != '/') return std::nullopt;
  return runtime;
}

void SetSessionFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sessionFolder = folder;
}

}  // namespace Platform

BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessionInfo,
                           DWORD* count) {
  if (server != WTS_CURRENT_SERVER_HANDLE || reserved != 0 || version != 1 || !sessionInfo || !count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto sessions = Platform::ReadSessions();
  // The array and all station names share one block, so a single WTSFreeMemory releases
  // everything. The array comes first, followed by each name with its terminator.
  std::size_t bytes = sessions.size() * sizeof(WTS_SESSION_INFOW);
  for (const auto& s : sessions) bytes += (s.station.size() + 1) * sizeof(WCHAR);
  // Without sessions a byte is still requested, so a null result means only that memory ran out.
  char* block = static_cast<char*>(std::malloc(std::max<std::size_t>(bytes, 1)));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto* infos = reinterpret_cast<WTS_SESSION_INFOW*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + sessions.size() * sizeof(WTS_SESSION_INFOW));
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    infos[i].SessionId = sessions[i].id;
    infos[i].State = sessions[i].state;
    infos[i].pWinStationName = text;
    sessions[i].station.copy(text, sessions[i].station.size());
    text[sessions[i].station.size()] = 0;
    text += sessions[i].station.size() + 1;
  }
  *sessionInfo = infos;
  *count = static_cast<DWORD>(sessions.size());
  return TRUE;
}

void WTSFreeMemory(PVOID memory) { std::free(memory); }

BOOL WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                 DWORD* bytesReturned) {
  if (server != WTS_CURRENT_SERVER_HANDLE || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Platform::Session s;
  // The session must exist even for WTSDomainName, whose answer does not depend on it.
  if (!Platform::FindSession(sessionId, s)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::u16string text;
  if (infoClass == WTSUserName) {
    std::string user = s.user;
    // Falls back to the account database when the record names no user; if that fails too, the
    // call succeeds with an empty text.
    if (user.empty() && s.hasUid)
      if (auto u = Platform::LookupUser(s.uid)) user = u->name;
    text = Platform::Utf8ToUtf16(user);
  } else if (infoClass == WTSDomainName) {
    // Zeroed and filled to at most 255 bytes, so the name stays terminated even when gethostname
    // cuts it short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    text = Platform::Utf8ToUtf16(host);
  } else {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *buffer = Platform::AllocText(text, bytesReturned);
  if (!*buffer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL WTSQueryUserToken(ULONG sessionId, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Tests the effective uid, so a thread impersonating an ordinary user is refused even in a root
  // process.
  if (::geteuid() != 0) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  Platform::Session s;
  if (!Platform::FindSession(sessionId, s)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::optional<Platform::UserIdentity> user;
  if (s.hasUid) user = Platform::LookupUser(s.uid);
  // A session that is down yields no token even if its user still exists.
  if (!user || s.state == WTSDown) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  *token = Platform::RegisterHandle(std::make_shared<Platform::TokenObject>(std::move(*user)));
  return TRUE;
}

BOOL DuplicateTokenEx(HANDLE existingToken, DWORD desiredAccess, LPSECURITY_ATTRIBUTES attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE newToken) {
  // The new handle gets its own copy of the identity; access, attributes, level and type have no
  // influence on it.
  auto user = Platform::GetTokenUser(existingToken);
  if (!user || !newToken) {
    SetLastError(user ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *newToken = Platform::RegisterHandle(std::make_shared<Platform::TokenObject>(std::move(*user)));
  return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  auto user = Platform::GetTokenUser(token);
  if (!user) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Platform::SavedCredentials saved;
  if (Platform::t_impersonation) {
    saved = *Platform::t_impersonation;  // keep what the thread was before any impersonation
  } else {
    saved.euid = ::geteuid();
    saved.egid = ::getegid();
    int n = ::getgroups(0, nullptr);
    // The first getgroups call only asked for the count; it can fail with -1, which becomes an
    // empty list.
    saved.groups.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (n > 0) ::getgroups(n, saved.groups.data());
  }
  if (!Platform::SetThreadCredentials(user->uid, user->gid, Platform::GroupsOf(*user))) {
    // Kept before the next call, whose system calls may overwrite errno.
    int err = errno;
    Platform::SetThreadCredentials(saved.euid, saved.egid, saved.groups);
    Platform::SetLastErrorFromErrno(err == EPERM ? EACCES : err);
    return FALSE;
  }
  saved.user = std::move(*user);
  // Recorded only after the credentials have changed, so a refused attempt does not count as an
  // impersonation.
  Platform::t_impersonation = std::move(saved);
  return TRUE;
}

BOOL RevertToSelf() {
  if (!Platform::t_impersonation) return TRUE;
  const auto& saved = *Platform::t_impersonation;
  if (!Platform::SetThreadCredentials(saved.euid, saved.egid, saved.groups)) {
    Platform::SetLastErrorFromErrno();
    return FALSE;
  }
  // Cleared only after the switch back succeeded; after a failure the saved credentials remain for
  // another try.
  Platform::t_impersonation.reset();
  return TRUE;
}

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
  if (!environment) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null token is allowed and gives a block without user settings; a token that is not null must
  // be valid.
  std::optional<Platform::UserIdentity> user = token ? Platform::GetTokenUser(token) : std::nullopt;
  if (token && !user) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::map<std::string, std::string> vars;
  if (inherit)
    for (char** e = environ; e && *e; ++e) {
      std::string entry = *e;
      std::size_t eq = entry.find('=');
      // Skips entries with no "=" or with an empty name.
      if (eq != std::string::npos && eq > 0) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  if (user && user->uid != ::getuid()) {
    // For another user the inherited XDG_ variables and TMPDIR would point at the process user's
    // places, so they are removed before the runtime directory is set anew.
    for (auto it = vars.begin(); it != vars.end();)
      it = it->first.starts_with("XDG_") || it->first == "TMPDIR" ? vars.erase(it) : std::next(it);
    vars["XDG_RUNTIME_DIR"] =
        Platform::GetUserRuntimeDirectory(user->uid).value_or("/run/user/" + std::to_string(user->uid));
  }
  if (user) {
    // Set after inheriting, so the token's user replaces the process's own values.
    vars["HOME"] = user->home;
    vars["USER"] = user->name;
    vars["LOGNAME"] = user->name;
    vars["SHELL"] = user->shell;
  }
  std::u16string block;
  // Each "NAME=value" ends in a null and one more null closes the block: "A=1" alone takes 5
  // characters.
  for (const auto& [name, value] : vars) block += Platform::Utf8ToUtf16(name + "=" + value) + u'\0';
  block += u'\0';
  // Allocated with new[], so it must be released by DestroyEnvironmentBlock and not by
  // WTSFreeMemory.
  auto* out = new (std::nothrow) WCHAR[block.size()];
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  block.copy(out, block.size());
  *environment = out;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
  delete[] static_cast<WCHAR*>(environment);
  return TRUE;
}

namespace Platform {
// Gives other code the same numbering that the enumeration uses, so the ids can be compared within
// this process.
DWORD SessionIdOfName(const std::string& name) { return IdOfName(name); }
}  // namespace Platform
