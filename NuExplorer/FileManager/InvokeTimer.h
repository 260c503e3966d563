// Invocation timing: a scope that counts one call of a named function and
// adds its elapsed milliseconds to process-wide totals, which the main
// window's statistics log reads.
#pragma once

#include <cstdint>
#include <map>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CInvokeTimer {
 public:
  explicit CInvokeTimer(CString functionName);
  ~CInvokeTimer();
  CInvokeTimer(const CInvokeTimer&) = delete;
  CInvokeTimer& operator=(const CInvokeTimer&) = delete;

  // One invocation of the name that took `elapsedMs`; any thread.
  static void Add(const CString& functionName, std::uint64_t elapsedMs);

  // A copy of both maps, ordered by name.
  struct Statistics {
    std::map<CString, std::int32_t> counts;
    std::map<CString, std::uint64_t> totalMs;
  };
  static Statistics Snapshot();
  // Empties both maps (for tests).
  static void Reset();

 private:
  CString m_name;
  DWORD m_start;
};
