/*
 * Answers interface queries for a shell item and turns its native path into a caller-owned string,
 * whole or cut to the last component.
 */
#include "Platform/Shell/ShellItem.h"

#include <cstring>

#include "Platform/Shell/KnownFolder.h"
#include "Platform/Win32/PathMap.h"

HRESULT IShellItem::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (!(iid == IID_IShellItem)) return IUnknown::QueryInterface(iid, object);
  *object = this;
  AddRef();
  return S_OK;
}

HRESULT IShellItem::GetDisplayName(SIGDN form, LPWSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  std::u16string text = Platform::FromNativePath(m_native);
  if (form == SIGDN_NORMALDISPLAY) {
    // Keeps what follows the last backslash, so "C:\a\b.txt" gives "b.txt". Text that ends in a
    // backslash, such as a root, stays whole instead of becoming empty.
    const std::size_t slash = text.find_last_of(u'\\');
    if (slash != std::u16string::npos && slash + 1 < text.size()) text.erase(0, slash + 1);
  } else if (form != SIGDN_FILESYSPATH && form != SIGDN_DESKTOPABSOLUTEPARSING) {
    return E_INVALIDARG;
  }
  auto* buffer = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (!buffer) return E_OUTOFMEMORY;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  *name = buffer;
  return S_OK;
}
