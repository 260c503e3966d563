// The lock object of the library and its guards.
//
// CLockObject is a critical section (empty name) or a named mutex shared by
// every process that uses the name; both are re-entrant for the owning
// thread. CLockGuard holds one for its scope. CTracedLockGuard holds a plain
// critical section and writes "CriticalSection" lines to the legacy log
// around each lock and unlock.
#pragma once

#include <string>

#include "OrbCommon/LegacyLog.h"
#include "Platform/MFC/CString.h"
#include "Platform/Sync/CriticalSection.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

class CLockObject {
 public:
  enum Mode : INT32 { kNone = 0, kCriticalSection = 1, kNamedMutex = 2 };

  // An empty name gives a critical section (spin count 2000), any other a
  // named mutex, not initially owned. When the mutex cannot be made the
  // object falls back to a critical section, so it still excludes the
  // threads of this process.
  explicit CLockObject(CString name);
  ~CLockObject();
  CLockObject(const CLockObject&) = delete;
  CLockObject& operator=(const CLockObject&) = delete;

  // The guard's steps, for classes that lock inline: wait, then depth + 1;
  // depth - 1, then release. Other modes do nothing.
  void Acquire();
  void Release();

  INT32 m_mode;
  CString m_name;
  CRITICAL_SECTION m_criticalSection;
  HANDLE m_mutex;
  // Acquisitions held through guards; meaningful only to the owning thread.
  INT32 m_depth;
};

class CLockGuard {
 public:
  explicit CLockGuard(CLockObject* lock) : m_lock(lock) { m_lock->Acquire(); }
  ~CLockGuard() { m_lock->Release(); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  CLockObject* m_lock;
};

class CTracedLockGuard {
 public:
  // function: the locking function's qualified name; section: the section
  // expression as written at the call site. Both in the thread code page.
  CTracedLockGuard(CRITICAL_SECTION* section, INT32 line, std::string function, std::string sectionText)
      : m_section(section), m_line(line), m_function(std::move(function)), m_sectionText(std::move(sectionText)) {
    Lock(m_section, m_line, m_function, m_sectionText);
  }
  ~CTracedLockGuard() { Unlock(m_section, m_function, m_sectionText); }
  CTracedLockGuard(const CTracedLockGuard&) = delete;
  CTracedLockGuard& operator=(const CTracedLockGuard&) = delete;

  static bool Lock(CRITICAL_SECTION* section, INT32 line, const std::string& function,
                   const std::string& sectionText);
  static bool Unlock(CRITICAL_SECTION* section, const std::string& function, const std::string& sectionText);

  // The time of day the library was built, "HH:MM:SS", printed in every line.
  static const char* BuildTime();

 private:
  CRITICAL_SECTION* m_section;
  INT32 m_line;
  std::string m_function;
  std::string m_sectionText;
};

}  // namespace OrbCommon

// A traced guard named `name` on the section expression `section`.
#define ORB_TRACED_LOCK(name, section) \
  ::OrbCommon::CTracedLockGuard name((section), __LINE__, ORB_FUNCTION_NAME.GetString(), #section)
