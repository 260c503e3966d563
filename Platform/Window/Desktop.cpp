/*
 * Answers desktop queries from one shared function: the work area comes from the back end, while
 * the icon-title font is built here for the DPI that the two entry points pass in.
 */
#include "Platform/Window/Desktop.h"

#include <cstring>

#include "Platform/Win32/Error.h"
#include "Platform/Window/Backend.h"

namespace {

BOOL Answer(UINT action, PVOID value, UINT dpi) {
  if (!value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  switch (action) {
    case SPI_GETWORKAREA: {
      *static_cast<RECT*>(value) = Platform::GetWindowBackend().WorkArea();
      return TRUE;
    }
    case SPI_GETICONTITLELOGFONT: {
      LOGFONTW font{};
      // Adding 36, half of 72, rounds to the nearest pixel: 96 DPI gives 12, and 110 DPI gives
      // 1026 / 72 = 14. The minus sign asks for character height, not cell height.
      font.lfHeight = -static_cast<LONG>((9 * dpi + 36) / 72);
      font.lfWeight = FW_NORMAL;
      font.lfCharSet = DEFAULT_CHARSET;
      font.lfQuality = CLEARTYPE_QUALITY;
      std::memcpy(font.lfFaceName, u"Segoe UI", sizeof(u"Segoe UI"));
      *static_cast<LOGFONTW*>(value) = font;
      return TRUE;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}

}  // namespace

BOOL SystemParametersInfoW(UINT action, UINT, PVOID value, UINT) { return Answer(action, value, GetDpiForSystem()); }

BOOL SystemParametersInfoForDpi(UINT action, UINT, PVOID value, UINT, UINT dpi) {
  // A DPI of 0 counts as 96.
  return Answer(action, value, dpi ? dpi : 96);
}

UINT_PTR SHAppBarMessage(DWORD, PAPPBARDATA) { return 0; }
