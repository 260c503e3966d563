/*
 * Counts initialisations per thread; the state is thread-local, so it needs no lock.
 */
#include "Platform/Shell/Com.h"

namespace {
struct Apartment {
  int count = 0;
  DWORD model = 0;
};
thread_local Apartment t_apartment;
}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  // Only the apartment bit makes the model, so 0x6 (with COINIT_DISABLE_OLE1DDE) and 0x2 count as
  // the same one.
  const DWORD model = coInit & COINIT_APARTMENTTHREADED;
  Apartment& a = t_apartment;
  if (a.count > 0) {
    if (a.model != model) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  // Reached whenever the count is zero, so a thread that has undone all its calls may pick another
  // model.
  a.count = 1;
  a.model = model;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}
