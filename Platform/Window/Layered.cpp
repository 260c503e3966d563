/*
 * Keeps a layered window's colour key and opacity as two window properties and reads them back.
 * Each value is packed into a property handle together with a marker bit, from which the getter
 * rebuilds the flags. A change invalidates the window and its children so that they are drawn
 * again.
 */
#include "Platform/Window/Layered.h"

#include "Platform/Win32/Error.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"

namespace {

constexpr const char16_t* kKey = u"KdLayeredKey";
constexpr const char16_t* kAlpha = u"KdLayeredAlpha";

}  // namespace

BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) {
  if (!IsWindow(window) || !(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED) ||
      (flags & ~(LWA_COLORKEY | LWA_ALPHA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The key with a set bit 24 marks it as given; the alpha likewise with bit 8.
  SetPropW(window, kKey, (flags & LWA_COLORKEY) ? reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>((key & 0xFFFFFF) | 0x1000000)) : nullptr);
  // The marker keeps an opacity of 0, stored as 0x100, apart from no opacity at all, stored as
  // null.
  SetPropW(window, kAlpha, (flags & LWA_ALPHA) ? reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(alpha | 0x100)) : nullptr);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND window, COLORREF* key, BYTE* alpha, DWORD* flags) {
  if (!IsWindow(window) || !(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null property reads as 0: its flag stays clear and its value comes out as 0.
  const auto k = reinterpret_cast<ULONG_PTR>(GetPropW(window, kKey));
  const auto a = reinterpret_cast<ULONG_PTR>(GetPropW(window, kAlpha));
  if (key) *key = static_cast<COLORREF>(k & 0xFFFFFF);
  if (alpha) *alpha = static_cast<BYTE>(a & 0xFF);
  if (flags) *flags = ((k & 0x1000000) ? LWA_COLORKEY : 0) | ((a & 0x100) ? LWA_ALPHA : 0);
  return TRUE;
}
