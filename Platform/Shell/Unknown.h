// The COM-style base: QueryInterface, AddRef and Release as virtual calls, so
// that objects of the programs (event sinks) and of the layer meet through
// interface pointers. The base keeps a reference count and is freed by its
// last Release; it answers IID_IUnknown only.
#pragma once

#include <atomic>

#include "Platform/Win32/Types.h"

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define IFACEMETHODIMP STDMETHODIMP
#define IFACEMETHODIMP_(type) STDMETHODIMP_(type)

extern const IID IID_IUnknown;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object);
  virtual ULONG AddRef() { return ++m_refs; }
  virtual ULONG Release() {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~IUnknown() = default;

 private:
  std::atomic<ULONG> m_refs{1};
};

// The shell's interface table: an object lists its interfaces (QITABENT),
// ended by an entry without an id, and QISearch answers QueryInterface from
// it (IID_IUnknown: the first entry). Each entry converts the object's
// pointer to its interface.
struct QITAB {
  const IID* piid;
  void* (*cast)(void* object);
};
#define QITABENT(Class, Interface)                                                                        \
  QITAB {                                                                                                 \
    &IID_##Interface, [](void* object) -> void* { return static_cast<Interface*>(static_cast<Class*>(object)); } \
  }
HRESULT QISearch(void* object, const QITAB* table, REFIID iid, void** out);
