// An extension library the host loads as a file manager would: its class
// objects through DllGetClassObject, and its registration exports.
#pragma once

#include <string>

#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Exports.h"
#include "Platform/Win32/Types.h"

class ServerLibrary {
 public:
  // The library at a native path; Loaded() says whether it could be loaded
  // with every export, Error() why not.
  explicit ServerLibrary(const std::string& nativePath);

  bool Loaded() const { return m_install != nullptr; }
  const std::string& Error() const { return m_error; }
  // Its full path as the registry names it (Windows form).
  const std::u16string& Path() const { return m_path; }

  // A new object of the class queried for iid, or the failure.
  HRESULT Create(REFCLSID clsid, REFIID iid, void** object) const;
  HRESULT Install(BOOL install, LPCWSTR argument) const { return m_install(install, argument); }
  HRESULT Register() const { return m_register(); }
  HRESULT Unregister() const { return m_unregister(); }

 private:
  std::string m_error;
  std::u16string m_path;
  DllGetClassObjectFn m_getClassObject = nullptr;
  DllInstallFn m_install = nullptr;
  DllRegisterServerFn m_register = nullptr;
  DllUnregisterServerFn m_unregister = nullptr;
};
