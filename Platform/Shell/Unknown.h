// The COM-style base: reference counted, freed by its last Release.
#pragma once

#include <atomic>

#include "Platform/Win32/Types.h"

class IUnknown {
 public:
  ULONG AddRef() { return ++m_refs; }
  ULONG Release() {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~IUnknown() = default;

 private:
  std::atomic<ULONG> m_refs{1};
};
