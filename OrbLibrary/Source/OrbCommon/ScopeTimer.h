// Traces a scope in the legacy log: "<name> Enter" when it starts and
// "<name> Leave(<ms>ms)" when it ends, under the tag ("Global" when empty).
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

class CScopeTimer {
 public:
  CScopeTimer(CString tag, CString name);
  ~CScopeTimer();
  CScopeTimer(const CScopeTimer&) = delete;
  CScopeTimer& operator=(const CScopeTimer&) = delete;

 private:
  CString m_tag;
  CString m_name;
  DWORD m_start;
};

}  // namespace OrbCommon
