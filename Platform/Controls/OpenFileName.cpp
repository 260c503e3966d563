#include "Platform/Controls/OpenFileName.h"

#include <cstring>

#include "Platform/Controls/Picker.h"
#include "Platform/Win32/Error.h"

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW) || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Platform::PickerRequest request;
  request.folders = false;
  request.owner = ofn->hwndOwner;
  if (ofn->lpstrTitle) request.title = ofn->lpstrTitle;
  if (ofn->lpstrInitialDir) request.initialFolder = ofn->lpstrInitialDir;
  const std::optional<std::u16string> chosen = Platform::RunPicker(request, nullptr);
  if (!chosen || chosen->size() >= ofn->nMaxFile) return FALSE;
  std::memcpy(ofn->lpstrFile, chosen->c_str(), (chosen->size() + 1) * sizeof(WCHAR));
  const std::size_t slash = chosen->find_last_of(u"\\/");
  const std::size_t name = slash == std::u16string::npos ? 0 : slash + 1;
  const std::size_t dot = chosen->find_last_of(u'.');
  ofn->nFileOffset = static_cast<WORD>(name);
  ofn->nFileExtension = static_cast<WORD>(dot != std::u16string::npos && dot > name ? dot + 1 : 0);
  return TRUE;
}
