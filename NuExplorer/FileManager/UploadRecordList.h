// The drive's history of uploaded files, newest first.
#pragma once

#include <list>
#include <optional>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

struct UploadRecord {
  CString path;
  DWORD tick;
};

class CUploadRecordList {
 public:
  static constexpr DWORD kNoAgeLimit = 0xFFFFFFFF;

  void Insert(CString path);
  // The newest record directly inside folder (empty: any) whose file name is
  // name (no case; empty: any), younger than maxAge ms. The walk stops at the
  // first record that is too old.
  std::optional<UploadRecord> FindRecent(CString folder, CString name, DWORD maxAge);

 private:
  OrbCommon::CLockObject m_lock{CString()};
  std::list<UploadRecord> m_records;
};
