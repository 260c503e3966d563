// Class objects of in-process servers: the interface that makes a class's
// instances, and the results the servers answer with.
#pragma once

#include "Platform/Shell/Unknown.h"
#include "Platform/Win32/Types.h"

#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110L))
#define CLASS_E_CLASSNOTAVAILABLE (static_cast<HRESULT>(0x80040111L))
#define SELFREG_E_CLASS (static_cast<HRESULT>(0x80040201L))

extern const IID IID_IClassFactory;

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
