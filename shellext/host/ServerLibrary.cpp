/*
 * Loads an extension library, keeps the full path the loader reports for it, and resolves the
 * exports that the class's methods call through pointers. Those methods do not check the pointers,
 * so a caller has to see Loaded() return true first.
 */
#include "shellext/host/ServerLibrary.h"

#include "Platform/Win32/CodeModule.h"
#include "Platform/Win32/Module.h"
#include "Platform/Win32/PathMap.h"

ServerLibrary::ServerLibrary(const std::string& nativePath) {
  HMODULE module = LoadLibraryW(Platform::FromNativePath(nativePath).c_str());
  if (!module) {
    m_error = Platform::LastLoadError();
    return;
  }
  char16_t path[4096] = {};
  GetModuleFileNameW(module, path, 4096);
  m_path = path;
  m_getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  m_register = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, "DllRegisterServer"));
  m_unregister = reinterpret_cast<DllUnregisterServerFn>(GetProcAddress(module, "DllUnregisterServer"));
  // Kept in a local until every export is found: Loaded() tests only m_install, which must stay
  // null when another export is missing.
  auto install = reinterpret_cast<DllInstallFn>(GetProcAddress(module, "DllInstall"));
  if (!m_getClassObject || !m_register || !m_unregister || !install) {
    m_error = "not an extension library: an export is missing";
    return;
  }
  m_install = install;
}

HRESULT ServerLibrary::Create(REFCLSID clsid, REFIID iid, void** object) const {
  void* made = nullptr;
  HRESULT result = m_getClassObject(clsid, IID_IClassFactory, &made);
  if (FAILED(result)) return result;
  auto* factory = static_cast<IClassFactory*>(made);
  result = factory->CreateInstance(nullptr, iid, object);
  // The factory serves this one creation; the new object has its own reference count.
  factory->Release();
  return result;
}
