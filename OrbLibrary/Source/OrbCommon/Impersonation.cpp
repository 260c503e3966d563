/*
 * Finds the first active session, takes its user's token, duplicates it as a primary token and
 * puts that on the calling thread. The steps run strictly in order, since each needs the session
 * number or token from the one before, and a failing step releases what is still held. Building
 * the user's environment block is a last test after impersonation has begun, so its failure has to
 * undo the impersonation.
 */
#include "OrbCommon/Impersonation.h"

#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Shell/Session.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"

namespace OrbCommon {
namespace {

// The flag test saves the formatting only; the arguments are evaluated by the caller either way.
template <class... Args>
void Trace(const WCHAR* tag, const WCHAR* format, const Args&... args) {
  if (g_logOutputFlags) WriteLog(tag, format, args...);
}

int HandleValue(HANDLE h) { return static_cast<int>(reinterpret_cast<INT_PTR>(h)); }

}  // namespace

bool ImpersonateCurrentUser() {
  CScopeTimer timer(_T("OrbCommon"), _T("OrbCommon::ImpersonateCurrentUser"));

  PWTS_SESSION_INFOW sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
    // The error code is read before tracing, because the log makes system calls of its own that
    // can replace it.
    DWORD error = GetLastError();
    Trace(_T("Error"), _T("WTSEnumerateSessions fail, %d"), static_cast<int>(error));
    return false;
  }
  bool found = false;
  DWORD sessionId = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (sessions[i].State == WTSActive) {
      sessionId = sessions[i].SessionId;
      found = true;
      Trace(_T("OrbCommon"), _T("\tSessionID: %d"), static_cast<int>(sessionId));
      break;
    }
  }
  // The session number has been copied out, so the array can be freed here, ahead of both
  // outcomes.
  WTSFreeMemory(sessions);
  if (!found) {
    Trace(_T("Error"), _T("There is no logged on user."));
    return false;
  }

  HANDLE sessionToken = nullptr;
  if (!WTSQueryUserToken(sessionId, &sessionToken)) {
    DWORD error = GetLastError();
    Trace(_T("Error"), _T("WTSQueryUserToken Error: %d"), static_cast<int>(error));
    return false;
  }
  Trace(_T("OrbCommon"), _T("\tCurrentToken: %d"), HandleValue(sessionToken));

  HANDLE primaryToken = nullptr;
  if (!DuplicateTokenEx(sessionToken, MAXIMUM_ALLOWED | TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                        TokenPrimary, &primaryToken)) {
    DWORD error = GetLastError();
    Trace(_T("Error"), _T("DuplicateTokenEx Error: %d"), static_cast<int>(error));
    CloseHandle(sessionToken);
    return false;
  }
  CloseHandle(sessionToken);
  Trace(_T("OrbCommon"), _T("\tPrimaryToken: %d"), HandleValue(primaryToken));

  // The name serves the trace alone: a failed query is logged and the function carries on.
  LPWSTR userName = nullptr;
  DWORD bytes = 0;
  if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessionId, WTSUserName, &userName, &bytes)) {
    Trace(_T("OrbCommon"), _T("\tpUserName: %s"), static_cast<const WCHAR*>(userName));
    WTSFreeMemory(userName);
  } else {
    DWORD error = GetLastError();
    Trace(_T("Error"), _T("WTSQuerySessionInformation Error: %d"), static_cast<int>(error));
  }

  if (!ImpersonateLoggedOnUser(primaryToken)) {
    DWORD error = GetLastError();
    Trace(_T("Error"), _T("ImpersonateLoggedOnUser Error: %d"), static_cast<int>(error));
    CloseHandle(primaryToken);
    return false;
  }

  // The block is destroyed as soon as it is made; only whether it could be made decides the
  // result.
  LPVOID environment = nullptr;
  if (CreateEnvironmentBlock(&environment, primaryToken, TRUE)) {
    DestroyEnvironmentBlock(environment);
    CloseHandle(primaryToken);
    return true;
  }
  DWORD error = GetLastError();
  Trace(_T("Error"), _T("CreateEnvironmentBlock Error: %d"), static_cast<int>(error));
  CloseHandle(primaryToken);
  // The thread already impersonates at this point, so returning false requires dropping that
  // first.
  RevertToSelf();
  return false;
}

}  // namespace OrbCommon
