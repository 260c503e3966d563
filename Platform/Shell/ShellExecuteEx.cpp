/*
 * Starts an executable regular file and, on request, hands the caller a handle to its process.
 * ShellExecuteExW checks the structure, the verb and the file in turn, then leaves the start to
 * CreateProcessW. Each failed check sets the last error and returns FALSE.
 */
#include "Platform/Shell/ShellExecuteEx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Platform/Process/Process.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

namespace {

bool IsVerb(LPCWSTR verb, const char16_t* name) { return std::u16string(verb) == name; }

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW) || info->lpFile == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared once the size is known to match, so a later failure leaves no stale handle in the
  // structure.
  info->hProcess = nullptr;
  if (info->lpVerb != nullptr && info->lpVerb[0] != 0 && !IsVerb(info->lpVerb, u"open")) {
    SetLastError(ERROR_CANCELLED);
    return FALSE;
  }
  std::string native;
  if (Platform::ToNativePath(info->lpFile, native) != ERROR_SUCCESS) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!S_ISREG(st.st_mode) || ::access(native.c_str(), X_OK) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The quotes keep a path with spaces one word: C:\My Apps\a with -x becomes "C:\My Apps\a" -x.
  std::u16string commandLine = u"\"" + std::u16string(info->lpFile) + u"\"";
  if (info->lpParameters != nullptr && info->lpParameters[0] != 0) commandLine += u" " + std::u16string(info->lpParameters);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(info->lpFile, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, info->lpDirectory,
                      &startup, &process)) {
    return FALSE;
  }
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  // With the flag the caller owns the handle and must close it; without it the handle is closed
  // here, which does not end the process.
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
    info->hProcess = process.hProcess;
  } else {
    CloseHandle(process.hProcess);
  }
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
  return TRUE;
}
