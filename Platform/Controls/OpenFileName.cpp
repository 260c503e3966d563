/*
 * Turns the open-file structure into a picker request, runs the picker, and writes the chosen path
 * and its name and extension offsets back to the caller.
 */
#include "Platform/Controls/OpenFileName.h"

#include <cstring>

#include "Platform/Controls/Picker.h"
#include "Platform/Win32/Error.h"

namespace Platform {

// The filter is a run of name and pattern strings, each ended by a zero, with an empty name
// closing the list. Pairs count from 1, and index 0 is taken as 1.
std::vector<std::u16string> FilterMasks(LPCWSTR filter, DWORD index) {
  if (!filter) return {};
  const DWORD wanted = index ? index : 1;
  LPCWSTR at = filter;
  for (DWORD i = 1; *at; ++i) {
    const std::u16string_view name(at);
    const std::u16string_view patterns(at + name.size() + 1);
    if (i == wanted) return FileMasks(patterns);
    // An empty pattern string may be the end of the list, so stepping over it could read past the
    // buffer.
    if (patterns.empty()) break;
    at += name.size() + 1 + patterns.size() + 1;
  }
  return {};
}

}  // namespace Platform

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
  request.masks = Platform::FilterMasks(ofn->lpstrFilter, ofn->nFilterIndex);
  const std::optional<std::u16string> chosen = Platform::RunPicker(request, nullptr);
  // Equality fails too, because the terminating zero needs a place.
  if (!chosen || chosen->size() >= ofn->nMaxFile) return FALSE;
  std::memcpy(ofn->lpstrFile, chosen->c_str(), (chosen->size() + 1) * sizeof(WCHAR));
  const std::size_t slash = chosen->find_last_of(u"\\/");
  const std::size_t name = slash == std::u16string::npos ? 0 : slash + 1;
  const std::size_t dot = chosen->find_last_of(u'.');
  ofn->nFileOffset = static_cast<WORD>(name);
  // A dot counts only after the name's first character: C:\a.b\file has its dot at 4 and its name
  // at 7, so the extension is 0.
  ofn->nFileExtension = static_cast<WORD>(dot != std::u16string::npos && dot > name ? dot + 1 : 0);
  return TRUE;
}
