/*
 * Checks the arguments of visual-style, common-control and activation-context calls and answers
 * success without applying any setting. CreateActCtxW allocates a placeholder that the caller must
 * give back through ReleaseActCtx; ActivateActCtx never ties its cookie to that context.
 */
#include "Platform/Window/Styles.h"

#include <atomic>

#include "Platform/Win32/Error.h"
#include "Platform/Window/Window.h"

HRESULT DwmSetWindowAttribute(HWND window, DWORD, LPCVOID value, DWORD) {
  return IsWindow(window) && value ? S_OK : E_INVALIDARG;
}

HRESULT SetWindowTheme(HWND window, LPCWSTR, LPCWSTR) { return IsWindow(window) ? S_OK : E_INVALIDARG; }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

namespace {
struct ActivationContext {
  int unused = 0;
};
// Counts up from 1 because DeactivateActCtx refuses cookie 0; atomic, so threads activating at
// once get different cookies.
std::atomic<ULONG_PTR> g_nextCookie{1};
}  // namespace

HANDLE CreateActCtxW(PCACTCTXW context) {
  if (!context || context->cbSize < sizeof(ACTCTXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_ACTCTX_HANDLE;
  }
  return new ActivationContext;
}

BOOL ActivateActCtx(HANDLE context, ULONG_PTR* cookie) {
  if (!context || context == INVALID_ACTCTX_HANDLE || !cookie) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *cookie = g_nextCookie++;
  return TRUE;
}

BOOL DeactivateActCtx(DWORD, ULONG_PTR cookie) { return cookie != 0 ? TRUE : FALSE; }

void ReleaseActCtx(HANDLE context) {
  if (context && context != INVALID_ACTCTX_HANDLE) delete static_cast<ActivationContext*>(context);
}
