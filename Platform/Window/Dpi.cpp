/*
 * Gives windows the system's DPI and keeps an awareness context for each thread, which is stored
 * and returned but does not alter the DPI reported here.
 */
#include "Platform/Window/Dpi.h"

#include "Platform/Win32/Error.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/Window.h"

UINT GetDpiForWindow(HWND window) { return IsWindow(window) ? GetDpiForSystem() : 0; }

namespace {

thread_local DPI_AWARENESS_CONTEXT t_awareness = DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2;

// Contexts are small negative numbers dressed as pointers, -1 to -5, so they must not be
// dereferenced.
bool Known(DPI_AWARENESS_CONTEXT context) {
  const auto value = reinterpret_cast<LONG_PTR>(context);
  return value <= -1 && value >= -5;
}

}  // namespace

DPI_AWARENESS_CONTEXT GetThreadDpiAwarenessContext() { return t_awareness; }

DPI_AWARENESS_CONTEXT SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) {
  if (!Known(context)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DPI_AWARENESS_CONTEXT before = t_awareness;
  t_awareness = context;
  return before;
}

BOOL AreDpiAwarenessContextsEqual(DPI_AWARENESS_CONTEXT a, DPI_AWARENESS_CONTEXT b) {
  // Two equal but unknown values, such as two nulls, compare as not equal.
  return Known(a) && a == b;
}
