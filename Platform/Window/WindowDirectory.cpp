#include "Platform/Window/WindowDirectory.h"

#include "Platform/Win32/Error.h"
#include "Platform/Window/WindowTable.h"

namespace Platform {

HWND FindWindowOfUser(LPCWSTR, LPCWSTR) { return nullptr; }

BOOL PostToUserWindow(HWND, UINT, WPARAM, LPARAM) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

}  // namespace Platform

namespace Platform::WindowDetail {
bool IsRemoteWindow(HWND) { return false; }
}  // namespace Platform::WindowDetail
