/*
 * Gives each overlay identifier its COM identity and its answers to the shell. Make hands out the
 * first interface through the inner IUnknown; the object's own IUnknown methods go to the outer
 * object if there is one, else to the inner one, which keeps m_refs. Membership and start calls go
 * on to the process's shared drive view.
 */
#include "overlayicon/OverlayIdentifiers.h"

#include <new>

#include "overlayicon/OverlayProcess.h"
#include "Platform/Win32/Module.h"

namespace {

HMODULE ThisModule() {
  HMODULE module = nullptr;
  // Looked up by this function's address, which gives the library and not the host program. The
  // reference count is unchanged, so the handle needs no release.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

COverlayIdentifier::COverlayIdentifier(OverlayClass overlay, Platform::ComModule& module, IUnknown* outer)
    : m_class(overlay), m_module(module), m_outer(outer) {
  m_module.Lock();
}

COverlayIdentifier::~COverlayIdentifier() { m_module.Unlock(); }

HRESULT COverlayIdentifier::Make(OverlayClass overlay, Platform::ComModule& module, IUnknown* outer, REFIID iid,
                                 void** object) {
  auto* made = new (std::nothrow) COverlayIdentifier(overlay, module, outer);
  if (!made) return E_OUTOFMEMORY;
  // The count starts at 0: this makes it 1, a successful query 2, and the Release leaves 1 for the
  // caller. After a failed query the Release reaches 0 and deletes the object.
  made->m_inner.AddRef();
  const HRESULT result = made->m_inner.QueryInterface(iid, object);
  made->m_inner.Release();
  return result;
}

HRESULT COverlayIdentifier::Inner::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
  } else if (iid == IID_IShellIconOverlayIdentifier) {
    *object = static_cast<IShellIconOverlayIdentifier*>(&m_self);
  } else {
    return E_NOINTERFACE;
  }
  // Goes through the returned pointer, so a reference to the overlay interface counts on the outer
  // object when there is one, and one to IUnknown counts on the inner.
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

ULONG COverlayIdentifier::Inner::AddRef() { return ++m_self.m_refs; }

ULONG COverlayIdentifier::Inner::Release() {
  const ULONG refs = --m_self.m_refs;
  if (refs == 0) {
    // The destructor unlocks the module, so this extra lock keeps it in use until the delete has
    // finished. The module is fetched first because m_self is gone afterwards.
    Platform::ComModule& module = m_self.m_module;
    module.Lock();
    delete &m_self;
    module.Unlock();
  }
  return refs;
}

HRESULT COverlayIdentifier::QueryInterface(REFIID iid, void** object) {
  return m_outer ? m_outer->QueryInterface(iid, object) : m_inner.QueryInterface(iid, object);
}

ULONG COverlayIdentifier::AddRef() { return m_outer ? m_outer->AddRef() : m_inner.AddRef(); }

ULONG COverlayIdentifier::Release() { return m_outer ? m_outer->Release() : m_inner.Release(); }

HRESULT COverlayIdentifier::IsMemberOf(LPCWSTR path, DWORD) {
  try {
    if (!path) return S_FALSE;
    const auto [found, record] = TheOverlayIconData().QueryAttribute(CString(path));
    return OverlayApplies(m_class.kind, found, record) ? S_OK : S_FALSE;
  } catch (...) {
    return S_FALSE;
  }
}

HRESULT COverlayIdentifier::GetOverlayInfo(LPWSTR iconFile, int capacity, int* index, DWORD* flags) {
  try {
    TheOverlayIconData().Start();
  } catch (...) {
    // The overlays still load; the drive view learns the drives later.
  }
  if (iconFile && capacity > 0) GetModuleFileNameW(ThisModule(), iconFile, static_cast<DWORD>(capacity));
  // A negative index means a resource id, not a position: icon 214 is reported as -214.
  if (index) *index = -m_class.iconResource;
  if (flags) *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
  return S_OK;
}

HRESULT COverlayIdentifier::GetPriority(int* priority) {
  if (priority) *priority = 0;
  return S_OK;
}
