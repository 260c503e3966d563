// CArchive: the class library's binary archive over a CFile, in its byte
// form (little-endian numbers, strings with a length prefix, counts in the
// short-or-escaped count form, objects with class records and
// back-references), and CArchiveException, which every failure throws.
//
//   CMemFile file(1024);
//   CArchive ar(&file, CArchive::store, 4096);
//   ar << INT32(101) << CString(u"CONTEXTMENU_SET");
//   ar.Close();
//
// A loading archive trusts no length or count it reads: one that claims
// more than the bytes left throws before anything is allocated for it.
#pragma once

#include <cstddef>
#include <exception>
#include <unordered_map>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/MFC/Object.h"
#include "Platform/Win32/Types.h"

class CArchiveException : public CObject, public std::exception {
 public:
  enum {
    none = 0,
    genericException = 1,
    generic = 1,
    readOnly = 2,
    endOfFile = 3,
    writeOnly = 4,
    badIndex = 5,
    badClass = 6,
    badSchema = 7
  };
  explicit CArchiveException(int cause = none) : m_cause(cause) {}
  const char* what() const noexcept override;

  int m_cause;
};

class CArchive {
 public:
  enum Mode { store = 0, load = 1 };

  CArchive(CFile* file, UINT mode, int bufferSize = 4096);
  ~CArchive();
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  BOOL IsLoading() const { return m_nMode == load; }
  BOOL IsStoring() const { return m_nMode == store; }
  CFile* GetFile() const { return m_pFile; }
  // Ends the archive; the file stays open.
  void Close();
  void Flush() {}

  // Raw bytes: Read answers how many it could read.
  UINT Read(void* buffer, UINT count);
  void Write(const void* buffer, UINT count);
  // Reads exactly `count` bytes or throws endOfFile.
  void ReadExact(void* buffer, std::size_t count);
  // Bytes between the read position and the end of the file.
  ULONGLONG BytesLeft() const;
  // Throws endOfFile when fewer than count × unitBytes bytes are left.
  void CheckClaim(ULONGLONG count, ULONGLONG unitBytes = 1) const;

  CArchive& operator<<(BYTE value);
  CArchive& operator<<(bool value);
  CArchive& operator<<(INT8 value) { return *this << static_cast<BYTE>(value); }
  CArchive& operator<<(WORD value);
  CArchive& operator<<(SHORT value) { return *this << static_cast<WORD>(value); }
  CArchive& operator<<(DWORD value);
  CArchive& operator<<(INT32 value) { return *this << static_cast<DWORD>(value); }
  CArchive& operator<<(ULONGLONG value);
  CArchive& operator<<(LONGLONG value) { return *this << static_cast<ULONGLONG>(value); }
  CArchive& operator<<(float value);
  CArchive& operator<<(double value);
  CArchive& operator<<(const CStringW& text);
  CArchive& operator<<(const CStringA& text);
  CArchive& operator<<(const CObject* object) {
    WriteObject(object);
    return *this;
  }

  CArchive& operator>>(BYTE& value);
  CArchive& operator>>(bool& value);
  CArchive& operator>>(INT8& value);
  CArchive& operator>>(WORD& value);
  CArchive& operator>>(SHORT& value);
  CArchive& operator>>(DWORD& value);
  CArchive& operator>>(INT32& value);
  CArchive& operator>>(ULONGLONG& value);
  CArchive& operator>>(LONGLONG& value);
  CArchive& operator>>(float& value);
  CArchive& operator>>(double& value);
  CArchive& operator>>(CStringW& text);
  CArchive& operator>>(CStringA& text);
  CArchive& operator>>(CObject*& object) {
    object = ReadObject(nullptr);
    return *this;
  }

  // Element counts: a 16-bit count below 0xFFFF, else 0xFFFF and a 32-bit
  // count (0xFFFFFFFF and a 64-bit count beyond).
  void WriteCount(ULONGLONG count);
  ULONGLONG ReadCount();

  // An object reference: null, a back-reference to an object written
  // before, or a new object of a class written before or of a new class
  // (its class record: schema, name). The reader creates the object by its
  // class name and lets it load itself; `required` (or null for any class)
  // is the class the object must derive from.
  void WriteObject(const CObject* object);
  CObject* ReadObject(const CRuntimeClass* required);
  // The schema of the class record of the object being loaded.
  UINT GetObjectSchema();

 private:
  void CheckLoading() const;
  void CheckStoring() const;
  void WriteClass(const CRuntimeClass* cls);
  // Reads a class record or class reference from a tag; null for an
  // object reference, which the caller resolves.
  const CRuntimeClass* ReadClass(DWORD tag, const CRuntimeClass* required, UINT* schema);

  CFile* m_pFile;
  UINT m_nMode;
  UINT m_nObjectSchema = static_cast<UINT>(-1);
  // Storing: what was written (objects and classes) with its index.
  std::unordered_map<const void*, DWORD> m_storeMap;
  // Loading: by index (0 is the null reference); a class or an object.
  struct Loaded {
    const CRuntimeClass* cls = nullptr;
    CObject* object = nullptr;
  };
  std::vector<Loaded> m_loadArray;
};
