// The six overlay identifier classes: each names its icon in this library
// and asks the process's drive view whether it applies to an item. An
// object is made plain or as the inner part of an outer object, whose
// IUnknown it then answers through.
#pragma once

#include <atomic>

#include "overlayicon/OverlayRules.h"
#include "Platform/Com/ComModule.h"
#include "Platform/Shell/ShellExtension.h"

struct OverlayClass {
  OverlayKind kind;
  int iconResource;
};

class COverlayIdentifier : public IShellIconOverlayIdentifier {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // S_OK when the overlay applies, S_FALSE otherwise, never an error.
  HRESULT IsMemberOf(LPCWSTR path, DWORD attributes) override;
  // Tells the drive view this process shows overlays; this library's path,
  // the negative icon resource and ISIOI_ICONFILE | ISIOI_ICONINDEX.
  HRESULT GetOverlayInfo(LPWSTR iconFile, int capacity, int* index, DWORD* flags) override;
  HRESULT GetPriority(int* priority) override;

  // The object-map creator of a class.
  template <OverlayKind Kind, int Icon>
  static HRESULT Create(Platform::ComModule& module, IUnknown* outer, REFIID iid, void** object) {
    return Make(OverlayClass{Kind, Icon}, module, outer, iid, object);
  }

 private:
  // The IUnknown of the object itself, which an outer object holds.
  class Inner : public IUnknown {
   public:
    explicit Inner(COverlayIdentifier& self) : m_self(self) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

   private:
    COverlayIdentifier& m_self;
  };

  COverlayIdentifier(OverlayClass overlay, Platform::ComModule& module, IUnknown* outer);
  ~COverlayIdentifier() override;
  static HRESULT Make(OverlayClass overlay, Platform::ComModule& module, IUnknown* outer, REFIID iid, void** object);

  OverlayClass m_class;
  Platform::ComModule& m_module;
  IUnknown* m_outer;  // not held: the outer object holds this one
  Inner m_inner{*this};
  std::atomic<ULONG> m_refs{0};
};
