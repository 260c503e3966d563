// CObject and CRuntimeClass: class names, kind tests and creation by
// run-time class.
//
//   class CMyThread : public CWinThread { DECLARE_DYNCREATE(CMyThread) ... };
//   IMPLEMENT_DYNCREATE(CMyThread, CWinThread)
//   CObject* object = RUNTIME_CLASS(CMyThread)->CreateObject();
#pragma once

#include "Platform/Win32/Types.h"

class CArchive;
class CObject;

// Combined with a class's schema number: a reader accepts another number.
#define VERSIONABLE_SCHEMA 0x80000000u

struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  CObject* (*m_pfnCreateObject)();  // null unless the class is dynamically creatable
  const CRuntimeClass* m_pBaseClass;

  // A new object of the class, or null when it cannot be created so.
  CObject* CreateObject() const;
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;

  // A class registered for serialisation under its name; null when none.
  static CRuntimeClass* FromName(LPCSTR className);
};

// Registers a serialisable class by name (a static object per class).
struct AFX_CLASSINIT {
  explicit AFX_CLASSINIT(CRuntimeClass* newClass);
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* cls) const;
  // Stores into or loads from the archive, as its direction says.
  virtual void Serialize(CArchive& ar);

  static const CRuntimeClass classCObject;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(class_name) (const_cast<CRuntimeClass*>(&class_name::class##class_name))

#define DECLARE_DYNAMIC(class_name)                 \
 public:                                            \
  static const CRuntimeClass class##class_name;     \
  CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define KD_IMPLEMENT_RUNTIMECLASS_SCHEMA(class_name, base_class_name, schema, create)                      \
  const CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), \
                                                       schema, create, RUNTIME_CLASS(base_class_name)};   \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define KD_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, create) \
  KD_IMPLEMENT_RUNTIMECLASS_SCHEMA(class_name, base_class_name, 0xFFFF, create)

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  KD_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)          \
  CObject* class_name::CreateObject() { return new class_name; } \
  KD_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, &class_name::CreateObject)

// Serialisable classes: created by name when an archive reads them from a
// list, and read with `ar >> pointer`.
#define DECLARE_SERIAL(class_name) \
  DECLARE_DYNCREATE(class_name)    \
  friend CArchive& operator>>(CArchive& ar, class_name*& object);

#define IMPLEMENT_SERIAL(class_name, base_class_name, schema)                                       \
  CObject* class_name::CreateObject() { return new class_name; }                                  \
  KD_IMPLEMENT_RUNTIMECLASS_SCHEMA(class_name, base_class_name, schema, &class_name::CreateObject) \
  static const AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name));                       \
  CArchive& operator>>(CArchive& ar, class_name*& object) {                                       \
    object = static_cast<class_name*>(ar.ReadObject(RUNTIME_CLASS(class_name)));                  \
    return ar;                                                                                    \
  }
