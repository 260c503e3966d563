// An in-process server's module: its class objects, its lock count, its
// registration scripts and what its five exports do (DllCanUnloadNow,
// DllGetClassObject, DllInstall, DllRegisterServer, DllUnregisterServer).
// Each server library holds one module of its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Com/ClassFactory.h"
#include "Platform/Win32/Types.h"

namespace Platform {

class ComModule;

struct ComClassEntry {
  const CLSID* clsid;
  UINT registryScript;  // a "REGISTRY" resource of the module
  // Makes an instance for the factory and queries it for iid; the factory
  // has checked the out pointer and the aggregation rule.
  HRESULT (*create)(ComModule& module, IUnknown* outer, REFIID iid, void** object);
};

class ComModule {
 public:
  ComModule(const GUID& appId, UINT moduleScript, std::vector<ComClassEntry> classes);
  ~ComModule();
  ComModule(const ComModule&) = delete;
  ComModule& operator=(const ComModule&) = delete;

  // The library's own handle; until then GetClassObject is E_UNEXPECTED.
  void Initialize(HMODULE module);
  HMODULE Module() const { return m_module; }

  LONG Lock() { return ++m_locks; }
  LONG Unlock() { return --m_locks; }
  LONG GetLockCount() const { return m_locks; }

  HRESULT CanUnloadNow() const { return m_locks == 0 ? S_OK : S_FALSE; }
  // E_POINTER, E_UNEXPECTED, CLASS_E_CLASSNOTAVAILABLE, or the factory's
  // answer for iid.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  // "user" (any case) registers per user; a failed registration is undone.
  HRESULT Install(BOOL install, LPCWSTR argument);

 private:
  class Factory;
  HRESULT RunScript(UINT script, bool registering);

  GUID m_appId;
  UINT m_moduleScript;
  std::vector<ComClassEntry> m_classes;
  std::vector<Factory*> m_factories;  // cached, one per class
  std::mutex m_lock;
  std::atomic<LONG> m_locks{0};
  HMODULE m_module = nullptr;
  bool m_perUser = false;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::u16string GuidText(const GUID& guid);

}  // namespace Platform
