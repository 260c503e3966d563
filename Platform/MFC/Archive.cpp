/*
 * Turns numbers, strings, counts and object graphs into bytes in a CFile and back. Numbers go
 * through StoreRaw and LoadRaw, which end in Write and ReadExact, where the direction and the open
 * file are checked. Classes and objects share one run of indexes from 1, kept in m_storeMap while
 * storing and in m_loadArray while loading. Both sides must add entries in the same order, class
 * before object and object before its contents, because a back-reference is just such an index.
 */
#include "Platform/MFC/Archive.h"

#include <cstring>
#include <memory>
#include <string>

#include "Platform/Text/CodePage.h"

namespace {

// A 16-bit tag is null, a new class, an escape to a 32-bit tag, or an index whose top bit tells a
// class from an object. In the 32-bit form bit 31 plays that part, and kMaxMapCount keeps indexes
// clear of it.
constexpr WORD kNullTag = 0;
constexpr WORD kNewClassTag = 0xFFFF;
constexpr WORD kClassTag = 0x8000;
constexpr WORD kBigObjectTag = 0x7FFF;
constexpr DWORD kBigClassTag = 0x80000000u;
constexpr DWORD kMaxMapCount = 0x3FFFFFFEu;
// A class name in a class record is at most this long.
constexpr WORD kMaxClassNameLength = 64;

template <class T>
void StoreRaw(CArchive& ar, T value) {
  BYTE bytes[sizeof(T)];
  // Shifting instead of copying memory gives the same bytes on any host: the WORD 0x1234 is
  // written as 34 12.
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<BYTE>(static_cast<ULONGLONG>(value) >> (8 * i));
  ar.Write(bytes, sizeof bytes);
}

template <class T>
T LoadRaw(CArchive& ar) {
  BYTE bytes[sizeof(T)];
  ar.ReadExact(bytes, sizeof bytes);
  ULONGLONG value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<ULONGLONG>(bytes[i]) << (8 * i);
  return static_cast<T>(value);
}

// The length prefix of a string, after a Unicode marker when there is one.
ULONGLONG ReadStringLength(CArchive& ar, bool& unicode) {
  // A byte below 0xFF is the length itself; an all-ones value passes on to the next wider field.
  // FF 2C 01 gives 300, and FF FE FF 02 gives 2 with unicode set, since the loop starts over after
  // the marker.
  unicode = false;
  for (;;) {
    BYTE byteLength;
    ar >> byteLength;
    if (byteLength < 0xFF) return byteLength;
    WORD wordLength;
    ar >> wordLength;
    if (wordLength == 0xFFFE) {
      // A second marker is not a string the class library writes.
      if (unicode) throw CArchiveException(CArchiveException::generic);
      unicode = true;
      continue;
    }
    if (wordLength < 0xFFFF) return wordLength;
    DWORD dwordLength;
    ar >> dwordLength;
    if (dwordLength < 0xFFFFFFFFu) return dwordLength;
    ULONGLONG longLength;
    ar >> longLength;
    return longLength;
  }
}

void WriteStringLength(CArchive& ar, ULONGLONG length, bool unicode) {
  if (unicode) {
    ar << BYTE(0xFF) << WORD(0xFFFE);
  }
  if (length < 0xFF) {
    ar << static_cast<BYTE>(length);
    return;
  }
  ar << BYTE(0xFF);
  // 0xFFFE can't be stored as a word, because the reader would take it for the Unicode marker; it
  // moves to the 32-bit field.
  if (length < 0xFFFE) {
    ar << static_cast<WORD>(length);
    return;
  }
  ar << WORD(0xFFFF);
  if (length < 0xFFFFFFFFu) {
    ar << static_cast<DWORD>(length);
    return;
  }
  ar << DWORD(0xFFFFFFFFu) << static_cast<ULONGLONG>(length);
}

// The characters of a string whose prefix was read: UTF-16LE units when
// it is a Unicode string, else bytes of the thread's code page.
void ReadStringBody(CArchive& ar, ULONGLONG length, bool unicode, std::u16string* wide, std::string* narrow) {
  // A Unicode length counts units, hence two bytes for each. Callers pass exactly one of wide and
  // narrow, and the text is converted when the stored kind is the other one.
  ar.CheckClaim(length, unicode ? 2 : 1);
  if (unicode) {
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    for (auto& unit : units) unit = static_cast<char16_t>(LoadRaw<WORD>(ar));
    if (wide) *wide = std::move(units);
    else *narrow = Platform::Utf16ToAnsi(units);
  } else {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ar.ReadExact(bytes.data(), bytes.size());
    if (narrow) *narrow = std::move(bytes);
    else *wide = Platform::AnsiToUtf16(bytes);
  }
}

}  // namespace

const char* CArchiveException::what() const noexcept {
  switch (m_cause) {
    case readOnly: return "archive: storing into a loading archive";
    case endOfFile: return "archive: read past the end";
    case writeOnly: return "archive: loading from a storing archive";
    case badIndex: return "archive: bad object or class index";
    case badClass: return "archive: unknown or unexpected class";
    case badSchema: return "archive: unexpected schema";
    default: return "archive: failure";
  }
}

CArchive::CArchive(CFile* file, UINT mode, int) : m_pFile(file), m_nMode(mode & load) {
  if (IsLoading()) m_loadArray.push_back({});  // index 0: the null reference
}

CArchive::~CArchive() = default;

// With m_pFile null, later reads and writes throw. Clearing the maps frees no object, since they
// hold plain pointers.
void CArchive::Close() {
  m_storeMap.clear();
  m_loadArray.clear();
  m_pFile = nullptr;
}

void CArchive::CheckLoading() const {
  if (!IsLoading()) throw CArchiveException(CArchiveException::writeOnly);
  if (!m_pFile) throw CArchiveException(CArchiveException::generic);
}

void CArchive::CheckStoring() const {
  if (!IsStoring()) throw CArchiveException(CArchiveException::readOnly);
  if (!m_pFile) throw CArchiveException(CArchiveException::generic);
}

UINT CArchive::Read(void* buffer, UINT count) {
  CheckLoading();
  return m_pFile->Read(buffer, count);
}

void CArchive::Write(const void* buffer, UINT count) {
  CheckStoring();
  m_pFile->Write(buffer, count);
}

void CArchive::ReadExact(void* buffer, std::size_t count) {
  CheckLoading();
  if (count > BytesLeft()) throw CArchiveException(CArchiveException::endOfFile);
  auto* bytes = static_cast<BYTE*>(buffer);
  while (count > 0) {
    // CFile::Read takes a UINT, so a larger std::size_t count goes in pieces of 1 GiB.
    const UINT piece = static_cast<UINT>(std::min<std::size_t>(count, 0x40000000u));
    if (m_pFile->Read(bytes, piece) != piece) throw CArchiveException(CArchiveException::endOfFile);
    bytes += piece;
    count -= piece;
  }
}

ULONGLONG CArchive::BytesLeft() const {
  if (!m_pFile) return 0;
  const ULONGLONG length = m_pFile->GetLength();
  const ULONGLONG position = m_pFile->GetPosition();
  // A position beyond the end counts as nothing left; the subtraction would wrap to a huge number.
  return position < length ? length - position : 0;
}

void CArchive::CheckClaim(ULONGLONG count, ULONGLONG unitBytes) const {
  const ULONGLONG left = BytesLeft();
  if (unitBytes == 0) unitBytes = 1;
  // Dividing avoids the overflow that count * unitBytes could have. With 11 bytes left and units
  // of 2, a count of 5 passes and 6 throws.
  if (count > left / unitBytes) throw CArchiveException(CArchiveException::endOfFile);
}

CArchive& CArchive::operator<<(BYTE value) {
  StoreRaw(*this, value);
  return *this;
}
CArchive& CArchive::operator<<(bool value) { return *this << static_cast<BYTE>(value ? 1 : 0); }
CArchive& CArchive::operator<<(WORD value) {
  StoreRaw(*this, value);
  return *this;
}
CArchive& CArchive::operator<<(DWORD value) {
  StoreRaw(*this, value);
  return *this;
}
CArchive& CArchive::operator<<(ULONGLONG value) {
  StoreRaw(*this, value);
  return *this;
}
CArchive& CArchive::operator<<(float value) {
  DWORD bits;
  // Copies the bit pattern into an integer, so a float gets the same byte order as a DWORD and
  // loads back bit for bit.
  std::memcpy(&bits, &value, sizeof bits);
  return *this << bits;
}
CArchive& CArchive::operator<<(double value) {
  ULONGLONG bits;
  std::memcpy(&bits, &value, sizeof bits);
  return *this << bits;
}

CArchive& CArchive::operator<<(const CStringW& text) {
  CheckStoring();
  // The marker is written even for empty text: AB becomes FF FE FF 02 41 00 42 00 and an empty
  // string FF FE FF 00.
  WriteStringLength(*this, static_cast<ULONGLONG>(text.GetLength()), true);
  for (char16_t unit : text.View()) StoreRaw(*this, static_cast<WORD>(unit));
  return *this;
}

CArchive& CArchive::operator<<(const CStringA& text) {
  CheckStoring();
  WriteStringLength(*this, static_cast<ULONGLONG>(text.GetLength()), false);
  Write(text.GetString(), static_cast<UINT>(text.GetLength()));
  return *this;
}

CArchive& CArchive::operator>>(BYTE& value) {
  value = LoadRaw<BYTE>(*this);
  return *this;
}
CArchive& CArchive::operator>>(bool& value) {
  value = LoadRaw<BYTE>(*this) != 0;
  return *this;
}
CArchive& CArchive::operator>>(INT8& value) {
  value = static_cast<INT8>(LoadRaw<BYTE>(*this));
  return *this;
}
CArchive& CArchive::operator>>(WORD& value) {
  value = LoadRaw<WORD>(*this);
  return *this;
}
CArchive& CArchive::operator>>(SHORT& value) {
  value = static_cast<SHORT>(LoadRaw<WORD>(*this));
  return *this;
}
CArchive& CArchive::operator>>(DWORD& value) {
  value = LoadRaw<DWORD>(*this);
  return *this;
}
CArchive& CArchive::operator>>(INT32& value) {
  value = static_cast<INT32>(LoadRaw<DWORD>(*this));
  return *this;
}
CArchive& CArchive::operator>>(ULONGLONG& value) {
  value = LoadRaw<ULONGLONG>(*this);
  return *this;
}
CArchive& CArchive::operator>>(LONGLONG& value) {
  value = static_cast<LONGLONG>(LoadRaw<ULONGLONG>(*this));
  return *this;
}
CArchive& CArchive::operator>>(float& value) {
  const DWORD bits = LoadRaw<DWORD>(*this);
  std::memcpy(&value, &bits, sizeof value);
  return *this;
}
CArchive& CArchive::operator>>(double& value) {
  const ULONGLONG bits = LoadRaw<ULONGLONG>(*this);
  std::memcpy(&value, &bits, sizeof value);
  return *this;
}

CArchive& CArchive::operator>>(CStringW& text) {
  CheckLoading();
  bool unicode;
  const ULONGLONG length = ReadStringLength(*this, unicode);
  std::u16string wide;
  ReadStringBody(*this, length, unicode, &wide, nullptr);
  text = CStringW(std::move(wide));
  return *this;
}

CArchive& CArchive::operator>>(CStringA& text) {
  CheckLoading();
  bool unicode;
  const ULONGLONG length = ReadStringLength(*this, unicode);
  std::string narrow;
  ReadStringBody(*this, length, unicode, nullptr, &narrow);
  text = CStringA(std::move(narrow));
  return *this;
}

void CArchive::WriteCount(ULONGLONG count) {
  // 0xFFFF is the escape, so the largest one-word count is 0xFFFE; 70000 becomes FF FF 70 11 01
  // 00.
  if (count < 0xFFFF) {
    *this << static_cast<WORD>(count);
    return;
  }
  *this << WORD(0xFFFF);
  if (count < 0xFFFFFFFFu) {
    *this << static_cast<DWORD>(count);
    return;
  }
  *this << DWORD(0xFFFFFFFFu) << count;
}

ULONGLONG CArchive::ReadCount() {
  WORD wordCount;
  *this >> wordCount;
  // No comparison with the bytes left is made here, since the size of an element isn't known;
  // CheckClaim takes that size.
  if (wordCount != 0xFFFF) return wordCount;
  DWORD dwordCount;
  *this >> dwordCount;
  if (dwordCount != 0xFFFFFFFFu) return dwordCount;
  ULONGLONG longCount;
  *this >> longCount;
  return longCount;
}

void CArchive::WriteClass(const CRuntimeClass* cls) {
  if (auto it = m_storeMap.find(cls); it != m_storeMap.end()) {
    const DWORD index = it->second;
    // 0x7FFF itself is excluded: with the class bit it would read as 0xFFFF, a new class, and
    // without it as the escape. Class 1 is written as 0x8001.
    if (index < kBigObjectTag) {
      *this << static_cast<WORD>(kClassTag | index);
    } else {
      *this << kBigObjectTag << static_cast<DWORD>(kBigClassTag | index);
    }
    return;
  }
  *this << kNewClassTag;
  const std::size_t nameLength = std::strlen(cls->m_lpszClassName);
  *this << static_cast<WORD>(cls->m_wSchema) << static_cast<WORD>(nameLength);
  Write(cls->m_lpszClassName, static_cast<UINT>(nameLength));
  const DWORD index = static_cast<DWORD>(m_storeMap.size() + 1);
  if (index > kMaxMapCount) throw CArchiveException(CArchiveException::badIndex);
  m_storeMap.emplace(cls, index);
}

void CArchive::WriteObject(const CObject* object) {
  CheckStoring();
  if (!object) {
    *this << kNullTag;
    return;
  }
  // Identity is the address, so an object must stay alive and in place until the archive is done;
  // a new object at a freed address would be written as a reference to the old one.
  if (auto it = m_storeMap.find(object); it != m_storeMap.end()) {
    const DWORD index = it->second;
    if (index < kBigObjectTag) {
      *this << static_cast<WORD>(index);
    } else {
      *this << kBigObjectTag << index;
    }
    return;
  }
  const CRuntimeClass* cls = object->GetRuntimeClass();
  // Tested before a byte is written: without a factory function the reader could not create the
  // object.
  if (!cls->m_pfnCreateObject) throw CArchiveException(CArchiveException::badClass);
  WriteClass(cls);
  // Taken after WriteClass, which may have added an entry. If a new class gets 1, its first object
  // gets 2; a second object of that class, stored next, is written with tag 0x8001 and gets 3.
  const DWORD index = static_cast<DWORD>(m_storeMap.size() + 1);
  if (index > kMaxMapCount) throw CArchiveException(CArchiveException::badIndex);
  // Entered before Serialize, so an object that refers back to itself writes an index instead of
  // recursing without end.
  m_storeMap.emplace(object, index);
  const_cast<CObject*>(object)->Serialize(*this);
}

const CRuntimeClass* CArchive::ReadClass(DWORD tag, const CRuntimeClass* required, UINT* schema) {
  const CRuntimeClass* cls = nullptr;
  if (tag == kNewClassTag) {
    WORD recordSchema;
    WORD nameLength;
    *this >> recordSchema >> nameLength;
    if (nameLength == 0 || nameLength > kMaxClassNameLength) throw CArchiveException(CArchiveException::badClass);
    char name[kMaxClassNameLength + 1] = {};
    ReadExact(name, nameLength);
    cls = CRuntimeClass::FromName(name);
    if (!cls) throw CArchiveException(CArchiveException::badClass);
    // A class not marked versionable must match the stored schema; a versionable one can ask for
    // the stored number through GetObjectSchema.
    if ((cls->m_wSchema & VERSIONABLE_SCHEMA) == 0 && static_cast<WORD>(cls->m_wSchema) != recordSchema)
      throw CArchiveException(CArchiveException::badSchema);
    *schema = recordSchema;
    if (m_loadArray.size() > kMaxMapCount) throw CArchiveException(CArchiveException::badIndex);
    m_loadArray.push_back({cls, nullptr});
  } else {
    const DWORD index = tag & ~kBigClassTag;
    // The slot must hold a class: not null's slot 0, not one past the end, not an object's.
    if (index == 0 || index >= m_loadArray.size() || !m_loadArray[index].cls || m_loadArray[index].object)
      throw CArchiveException(CArchiveException::badIndex);
    cls = m_loadArray[index].cls;
    *schema = static_cast<WORD>(cls->m_wSchema);
  }
  if (required && !cls->IsDerivedFrom(required)) throw CArchiveException(CArchiveException::badClass);
  return cls;
}

CObject* CArchive::ReadObject(const CRuntimeClass* required) {
  CheckLoading();
  WORD wordTag;
  *this >> wordTag;
  DWORD tag;
  if (wordTag == kBigObjectTag) {
    *this >> tag;
  } else {
    // Moves the class bit from 15 to 31, so both tag sizes look alike: 0x8001 becomes 0x80000001
    // and 2 stays 2. The result means nothing for 0xFFFF, which is why wordTag is still tested
    // below.
    tag = (static_cast<DWORD>(wordTag & kClassTag) << 16) | (wordTag & ~kClassTag);
  }
  if (wordTag != kNewClassTag && (tag & kBigClassTag) == 0) {
    // A reference to an object read before (or null).
    if (tag >= m_loadArray.size() || (tag != 0 && !m_loadArray[tag].object))
      throw CArchiveException(CArchiveException::badIndex);
    CObject* object = m_loadArray[tag].object;
    if (object && required && !object->IsKindOf(required)) throw CArchiveException(CArchiveException::badClass);
    return object;
  }
  UINT schema = 0;
  const CRuntimeClass* cls = ReadClass(wordTag == kNewClassTag ? kNewClassTag : tag, required, &schema);
  // Owned here until Serialize has finished, so an exception frees it.
  std::unique_ptr<CObject> object(cls->CreateObject());
  if (!object) throw CArchiveException(CArchiveException::badClass);
  if (m_loadArray.size() > kMaxMapCount) throw CArchiveException(CArchiveException::badIndex);
  const std::size_t slot = m_loadArray.size();
  // Registered before Serialize, matching WriteObject, so that references inside the object's own
  // data resolve, though to an object that may be only partly loaded.
  m_loadArray.push_back({nullptr, object.get()});
  // Serialize may read nested objects that set their own schema; saving the value gives the outer
  // object its own back.
  const UINT previousSchema = m_nObjectSchema;
  m_nObjectSchema = schema;
  try {
    object->Serialize(*this);
  } catch (...) {
    // Nothing later may name the object that failed to load.
    m_loadArray.resize(slot);
    m_nObjectSchema = previousSchema;
    throw;
  }
  m_nObjectSchema = previousSchema;
  // The caller owns a newly created object. A back-reference returns the same pointer again, so
  // ownership doesn't come with each returned pointer.
  return object.release();
}

UINT CArchive::GetObjectSchema() {
  const UINT schema = m_nObjectSchema;
  // Answers once: a second call for the same object gets the largest UINT value.
  m_nObjectSchema = static_cast<UINT>(-1);
  return schema;
}
