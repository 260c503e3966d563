/*
 * Implements run-time class tests by following base-class pointers, and keeps a locked registry
 * from class names to classes. AFX_CLASSINIT objects fill the registry, and FromName reads it.
 */
#include "Platform/MFC/Object.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

BOOL CObject::IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // Starts at the class itself, so a class counts as derived from itself; a null base gives FALSE.
  for (const CRuntimeClass* cls = this; cls; cls = cls->m_pBaseClass)
    if (cls == base) return TRUE;
  return FALSE;
}

void CObject::Serialize(CArchive&) {}

namespace {

struct ClassRegistry {
  std::mutex lock;
  std::map<std::string, CRuntimeClass*, std::less<>> classes;
};

ClassRegistry& Registry() {
  // Built on first use, because registering objects in other source files may be constructed
  // before any static here.
  static auto* registry = new ClassRegistry;  // outlives every static object
  return *registry;
}

}  // namespace

AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* newClass) {
  ClassRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // A name already present keeps its first class.
  registry.classes.emplace(newClass->m_lpszClassName, newClass);
}

CRuntimeClass* CRuntimeClass::FromName(LPCSTR className) {
  if (!className) return nullptr;
  ClassRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // The transparent std::less<> permits this lookup without building a std::string.
  auto it = registry.classes.find(std::string_view(className));
  return it == registry.classes.end() ? nullptr : it->second;
}
