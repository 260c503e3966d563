/*
 * Starts a program by trying launch methods in order and stopping at the first that works. Each
 * failed step passes its reason on through the last error, which is both logged and used to decide
 * whether the next step is allowed. The code therefore saves that value before any cleanup call
 * that could overwrite it.
 */
#include "launcher/LaunchProgram.h"

#include <unistd.h>

#include <fmt/format.h>

#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/ProgramNames.h"
#include "OrbCommon/ModulePath.h"
#include "Platform/Process/ProcessAsUser.h"
#include "Platform/Shell/Session.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/WindowPos.h"
#include "launcher/LauncherLog.h"

namespace {

CStringA Decimal(const char* text, DWORD code) { return CStringA(fmt::format("{}{}", text, code).c_str()); }

// The session whose user the program runs as: the first active one, else
// the last listed (0 for none); false when a state cannot be read.
bool PickSession(DWORD& sessionId) {
  PWTS_SESSION_INFOW sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return false;
  sessionId = 0;
  for (DWORD i = 0; i < count; ++i) {
    // The id is stored before the state is tested, so a loop that finds no active session ends
    // with the last one listed. With session 1 disconnected and session 2 active, the result is 2.
    sessionId = sessions[i].SessionId;
    if (sessions[i].State == WTSActive) break;
  }
  WTSFreeMemory(sessions);
  return true;
}

}  // namespace

bool LaunchAsActiveSessionUser(const CString& commandLine) {
  DWORD sessionId = 0;
  if (!PickSession(sessionId)) return false;
  HANDLE sessionToken = nullptr;
  // This call needs a privilege that ordinary processes lack. Their failure with
  // ERROR_PRIVILEGE_NOT_HELD is what lets LaunchProgram go on to its later attempts.
  if (!WTSQueryUserToken(sessionId, &sessionToken)) return false;
  HANDLE token = nullptr;
  const BOOL duplicated = DuplicateTokenEx(sessionToken, MAXIMUM_ALLOWED | TOKEN_ALL_ACCESS, nullptr,
                                           SecurityImpersonation, TokenPrimary, &token);
  // Read before CloseHandle, which may change the last error.
  DWORD error = GetLastError();
  CloseHandle(sessionToken);
  if (!duplicated) {
    SetLastError(error);
    return false;
  }
  bool started = false;
  LPVOID environment = nullptr;
  // Impersonation lasts until RevertToSelf below, so no path may return between the two; otherwise
  // the thread would keep running as the session's user.
  if (ImpersonateLoggedOnUser(token) && CreateEnvironmentBlock(&environment, token, TRUE)) {
    // CreateProcessAsUserW may write into the command line buffer, so it gets a writable copy.
    CString line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Names the interactive desktop, so that the program's windows appear where the user can see
    // them.
    startup.lpDesktop = const_cast<LPWSTR>(u"winsta0\\default");
    PROCESS_INFORMATION process{};
    started = CreateProcessAsUserW(token, nullptr, line.GetBuffer(), nullptr, nullptr, FALSE,
                                   CREATE_UNICODE_ENVIRONMENT, environment, nullptr, &startup, &process) != FALSE;
    line.ReleaseBuffer();
    error = GetLastError();
    DestroyEnvironmentBlock(environment);
    if (started) {
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  } else {
    error = GetLastError();
  }
  RevertToSelf();
  CloseHandle(token);
  // Puts back the error of the launch itself, since the cleanup calls above may have replaced it
  // and LaunchProgram decides by it.
  SetLastError(error);
  return started;
}

bool LaunchProgram(const CString& path) {
  LauncherLog(LauncherLevel::Debug, "Launch target program - " + OrbCommon::WideToAnsi(path));
  // The quotes keep a path with blanks together: without them, C:\Program Files\App.exe could be
  // read as the program C:\Program with an argument.
  const CString quoted = u"\"" + path + u"\"";
  if (LaunchAsActiveSessionUser(quoted)) return true;
  DWORD error = GetLastError();
  // A root launcher has no other user to fall back to: anything else would
  // run the program as root.
  if (error != ERROR_PRIVILEGE_NOT_HELD || ::geteuid() == 0) {
    LauncherLog(LauncherLevel::Error, Decimal("Program launch fail with create process (launch process as user): ", error));
    return false;
  }

  CString line = quoted;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL created =
      CreateProcessW(nullptr, line.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  error = GetLastError();
  line.ReleaseBuffer();
  if (created) {
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
  }
  LauncherLog(LauncherLevel::Error, Decimal("Program launch fail with create process (launch): ", error));

  // The shell takes the path without quotes because it is a separate parameter from the arguments.
  // A result above 32 means success; smaller values are error codes.
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", path, u"-launcher", nullptr, SW_HIDE));
  if (result > 32) return true;
  LauncherLog(LauncherLevel::Error, Decimal("Program launch fail with shell execute: ", GetLastError()));
  return false;
}

bool StartMainProgram() {
  LauncherLog(LauncherLevel::Info, "[update]Processing start KelmoDriveExplorer...");
  return LaunchProgram(
      OrbCommon::GetModuleDirPath(OrbCommon::InstalledProgramName(u"KelmoDriveExplorer_x64_MT.exe")));
}
