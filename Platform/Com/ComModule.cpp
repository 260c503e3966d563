/*
 * Hands out class objects for a server library and runs its registration scripts. GetClassObject
 * finds the class by its id, makes its factory on first use and keeps it; the factory then creates
 * instances through the class's table entry. References that clients hold on factories count as
 * module locks, which decide whether the library may be unloaded. Registration goes through
 * RunScript, with the module handle given to Initialize beforehand.
 */
#include "Platform/Com/ComModule.h"

#include <cstdio>
#include <new>

#include "Platform/Com/Registrar.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Module.h"

// The id COM defines for IClassFactory; clients compare it by value, so it has to stay as it is.
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace Platform {

// A cached class object: the module keeps one reference; while anybody
// else holds one the module is locked.
class ComModule::Factory : public IClassFactory {
 public:
  Factory(ComModule& module, const ComClassEntry& entry) : m_module(module), m_entry(entry) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The count starts at 1 for the module's own reference. Going from 1 to 2 locks the module, 2 to
  // 3 changes nothing, and the way back from 2 to 1 unlocks it.
  ULONG AddRef() override {
    const ULONG refs = ++m_refs;
    if (refs == 2) m_module.Lock();
    return refs;
  }
  ULONG Release() override {
    const ULONG refs = --m_refs;
    if (refs == 1) m_module.Unlock();
    // Reached when the module drops its own reference. The result is returned from a local, since
    // the members are gone by then.
    if (refs == 0) delete this;
    return refs;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregating outer object must ask for IUnknown first, as COM demands.
    if (outer && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    // Exceptions must not cross the COM boundary, so they become results here.
    try {
      return m_entry.create(m_module, outer, iid, object);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      m_module.Lock();
    else
      m_module.Unlock();
    return S_OK;
  }

 private:
  ~Factory() override = default;

  ComModule& m_module;
  const ComClassEntry m_entry;
  std::atomic<ULONG> m_refs{1};
};

// m_factories is sized from the member m_classes, which is declared earlier and so already filled
// from the moved argument.
ComModule::ComModule(const GUID& appId, UINT moduleScript, std::vector<ComClassEntry> classes)
    : m_appId(appId), m_moduleScript(moduleScript), m_classes(std::move(classes)), m_factories(m_classes.size()) {}

ComModule::~ComModule() {
  for (Factory* factory : m_factories)
    if (factory) factory->Release();
}

void ComModule::Initialize(HMODULE module) { m_module = module; }

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!m_module) return E_UNEXPECTED;
  for (size_t i = 0; i < m_classes.size(); ++i) {
    if (!(*m_classes[i].clsid == clsid)) continue;
    Factory* factory = nullptr;
    {
      std::lock_guard guard(m_lock);
      // Made under the lock, so two threads asking at once share one factory. If memory runs out
      // the slot stays null and a later call tries again.
      if (!m_factories[i]) m_factories[i] = new (std::nothrow) Factory(*this, m_classes[i]);
      factory = m_factories[i];
    }
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::RunScript(UINT script, bool registering) {
  std::u16string text;
  if (!LoadRegistrarScript(m_module, script, &text)) return HRESULT_FROM_WIN32(1814L);  // name not found
  char16_t path[4096] = {};
  GetModuleFileNameW(m_module, path, 4096);
  RegistrarOptions options;
  options.registering = registering;
  options.perUser = m_perUser;
  options.replacements = {{u"MODULE", path}, {u"APPID", GuidText(m_appId)}};
  return RunRegistrarScript(text, options);
}

// The module's script runs first and the classes' after it; UnregisterServer goes the other way
// round. Both stop at the first failure.
HRESULT ComModule::RegisterServer() {
  HRESULT result = RunScript(m_moduleScript, true);
  for (size_t i = 0; SUCCEEDED(result) && i < m_classes.size(); ++i)
    result = RunScript(m_classes[i].registryScript, true);
  return result;
}

HRESULT ComModule::UnregisterServer() {
  HRESULT result = S_OK;
  for (size_t i = 0; SUCCEEDED(result) && i < m_classes.size(); ++i)
    result = RunScript(m_classes[i].registryScript, false);
  if (SUCCEEDED(result)) result = RunScript(m_moduleScript, false);
  return result;
}

HRESULT ComModule::Install(BOOL install, LPCWSTR argument) {
  bool perUser = false;
  if (argument) {
    std::u16string text(argument);
    for (char16_t& c : text)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    perUser = text == u"user";
  }
  const bool before = m_perUser;
  // A module already set to per-user stays so whatever the argument says.
  m_perUser = perUser || before;
  HRESULT result;
  if (!install) {
    result = UnregisterServer();
  } else {
    result = RegisterServer();
    // The caller gets the error of the registration, not the result of undoing it.
    if (FAILED(result)) UnregisterServer();
  }
  m_perUser = before;
  return result;
}

std::u16string GuidText(const GUID& guid) {
  // The text takes 38 characters and a terminator, 39 of the 40 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return Utf8ToUtf16(text);
}

}  // namespace Platform
