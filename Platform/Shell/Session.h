// Sessions of logged-on users and user tokens, over systemd-logind's session
// records (/run/systemd/sessions/<id>, KEY=VALUE lines).
//
// A session's state: "active" (in the foreground of its seat, or a session
// without a seat) is WTSActive, "online" (switched away) WTSDisconnected,
// "closing" WTSDown; a session whose CLASS is not "user" (a greeter or lock
// screen) is WTSConnected, as a console with nobody logged on. Numeric
// session names keep their number as the id; other names ("c1") get ids
// from 0x10000 on, stable for the life of the process.
//
// A token is a user (uid, primary group, name, home folder). Impersonation
// is a property of the calling thread: while it lasts the thread runs with
// the user's effective uid, gid and groups (only a root process can take a
// user's token, so only root ever impersonates), and the shell folders of
// Platform/Shell/ShellFolders.h answer for that user. A thread started by
// an impersonating thread inherits its user ids (the kernel copies them),
// though not the impersonation itself: start no threads in between.
#pragma once

#include <optional>
#include <string>

#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008L
#endif
#ifndef ERROR_BAD_TOKEN_TYPE
#define ERROR_BAD_TOKEN_TYPE 1349L
#endif

#define WTS_CURRENT_SERVER_HANDLE (static_cast<HANDLE>(nullptr))

enum WTS_CONNECTSTATE_CLASS {
  WTSActive,
  WTSConnected,
  WTSConnectQuery,
  WTSShadow,
  WTSDisconnected,
  WTSIdle,
  WTSListen,
  WTSReset,
  WTSDown,
  WTSInit
};

struct WTS_SESSION_INFOW {
  DWORD SessionId;
  LPWSTR pWinStationName;  // the seat ("seat0"), else the terminal, else ""
  WTS_CONNECTSTATE_CLASS State;
};
using PWTS_SESSION_INFOW = WTS_SESSION_INFOW*;

enum WTS_INFO_CLASS { WTSUserName = 5, WTSDomainName = 7 };

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
};
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation = 2 };

#define MAXIMUM_ALLOWED 0x02000000u
#define TOKEN_ALL_ACCESS 0x000F01FFu

// The sessions in the order of their ids. The list is one block for
// WTSFreeMemory. server must be WTS_CURRENT_SERVER_HANDLE and version 1.
// Without a session folder the list is empty.
BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessionInfo,
                           DWORD* count);
void WTSFreeMemory(PVOID memory);
// The user name (WTSUserName) or the host name (WTSDomainName) of a
// session, as a text for WTSFreeMemory; bytesReturned counts its terminator.
BOOL WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                 DWORD* bytesReturned);
// The token of the session's user. ERROR_PRIVILEGE_NOT_HELD unless the
// process runs as root; ERROR_FILE_NOT_FOUND for an unknown session; ERROR_NO_TOKEN
// when the session's user is not known to the system.
BOOL WTSQueryUserToken(ULONG sessionId, PHANDLE token);

// A new handle to a copy of the token; the type and level are recorded only.
BOOL DuplicateTokenEx(HANDLE existingToken, DWORD desiredAccess, LPSECURITY_ATTRIBUTES attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE newToken);
// The calling thread takes on the token's user. ERROR_INVALID_HANDLE for a
// handle that is not a token, ERROR_ACCESS_DENIED when the thread cannot
// change its user.
BOOL ImpersonateLoggedOnUser(HANDLE token);
// Ends the calling thread's impersonation (TRUE also when there is none).
BOOL RevertToSelf();

// An environment block (UTF-16 "NAME=value" texts, then an empty one) for
// the token's user: HOME, USER, LOGNAME and SHELL of the user, with the
// process's other variables when inherit is TRUE. For a user other than the
// process's own, none of the process's XDG_* and TMPDIR variables are kept
// (they name its own folders) and XDG_RUNTIME_DIR is the user's runtime
// folder (GetUserRuntimeDirectory, else /run/user/<uid>).
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
BOOL DestroyEnvironmentBlock(LPVOID environment);

namespace Platform {

struct UserIdentity {
  unsigned uid = 0;
  unsigned gid = 0;
  std::string name;
  std::string home;   // native form
  std::string shell;
};

// The user the calling thread impersonates, if any.
std::optional<UserIdentity> GetImpersonatedUser();
// The account the process runs under, from the user database.
std::optional<UserIdentity> GetProcessUser();
// The user behind a token handle, if it is one.
std::optional<UserIdentity> GetTokenUser(HANDLE token);

// Whether the process runs under the system's own account (root), whose
// folders belong to no interactive user.
bool IsSystemAccount();

// The id that the session calls above give the session of this name.
DWORD SessionIdOfName(const std::string& name);

// A user's runtime folder (the $XDG_RUNTIME_DIR of the user's sessions):
// RUNTIME in the user's record, in the "users" folder beside the session
// folder (/run/systemd/users/<uid>); nullopt when there is none.
std::optional<std::string> GetUserRuntimeDirectory(unsigned uid);
// The folder of the session records; empty restores the default:
// $KELMODRIVE_SESSION_DIR, else /run/systemd/sessions.
void SetSessionFolder(const std::string& folder);

}  // namespace Platform
