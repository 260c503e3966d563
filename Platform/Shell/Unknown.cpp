/*
 * Answers IID_IUnknown for the base class and searches an object's interface table for derived
 * ones, adding a reference to each pointer handed out.
 */
#include "Platform/Shell/Unknown.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

HRESULT IUnknown::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
  *object = this;
  AddRef();
  return S_OK;
}

HRESULT QISearch(void* object, const QITAB* table, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!object || !table) return E_NOINTERFACE;
  for (const QITAB* entry = table; entry->piid && entry->cast; ++entry) {
    if (*entry->piid == iid || (entry == table && iid == IID_IUnknown)) {
      // Entries must yield interfaces derived from IUnknown, since the void pointer is read back
      // as one.
      auto* found = static_cast<IUnknown*>(entry->cast(object));
      found->AddRef();
      *out = found;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}
