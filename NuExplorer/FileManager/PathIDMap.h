// Client path to resource ID (with the server manager's type number), and
// resource ID to the paths it shows under.
#pragma once

#include <cstdint>
#include <map>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"

class CPathIDMap {
 public:
  // The resource ID, or "-1" when the path is absent (type written only when found).
  CString Lookup(CString path, std::int32_t* type = nullptr);
  void SetAt(CString path, std::int32_t type, CString id);
  // Erases path; recursive also erases every path below it.
  void RemovePath(CString path, bool recursive);
  void RemoveAll();

 private:
  OrbCommon::CLockObject m_lock{CString()};
  std::map<CString, std::pair<std::int32_t, CString>> m_map;
};

class CIDPathMap {
 public:
  // Paths are stored lower-cased, joined by "|".
  void AddPath(CString id, CString path, bool append);
  // An empty path erases the ID; otherwise the path leaves its list.
  void RemovePath(CString id, CString path);
  void Clear();
  CString Lookup(CString id);

 private:
  OrbCommon::CLockObject m_lock{CString()};
  std::map<CString, CString> m_map;
};
