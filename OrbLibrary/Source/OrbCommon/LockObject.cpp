/*
 * Implements a lock whose kind is chosen once, in the constructor, and the traced steps for a
 * caller's own critical section. Acquire and Release branch on m_mode and change m_depth only
 * while the lock is held. The traced path shares none of that state: Lock and Unlock work directly
 * on the section they are given and write a trace line before and after each step.
 */
#include "OrbCommon/LockObject.h"

#include "OrbCommon/LegacyLog.h"
#include "Platform/Sync/Mutex.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"

namespace OrbCommon {

// m_mode starts as kCriticalSection, so an empty name and a failed CreateMutexW both end at the
// initialisation below without having to set it.
CLockObject::CLockObject(CString name)
    : m_mode(kCriticalSection), m_name(std::move(name)), m_criticalSection{}, m_mutex(nullptr), m_depth(0) {
  if (!m_name.IsEmpty()) {
    m_mutex = CreateMutexW(nullptr, FALSE, m_name.GetString());
    if (m_mutex) {
      m_mode = kNamedMutex;
      return;
    }
  }
  InitializeCriticalSectionAndSpinCount(&m_criticalSection, 2000);
}

CLockObject::~CLockObject() {
  // The named-mutex path returns before the section is initialised, so impl tells whether there is
  // one to delete.
  if (m_criticalSection.impl) DeleteCriticalSection(&m_criticalSection);
  if (m_mutex) {
    CloseHandle(m_mutex);
    m_mutex = nullptr;
  }
  m_depth = 0;
  m_name.Empty();
}

void CLockObject::Acquire() {
  if (m_mode == kCriticalSection) {
    EnterCriticalSection(&m_criticalSection);
  } else if (m_mode == kNamedMutex) {
    WaitForSingleObject(m_mutex, INFINITE);  // an abandoned mutex counts as taken
  } else {
    return;
  }
  ++m_depth;
}

void CLockObject::Release() {
  if (m_mode == kCriticalSection) {
    // Must come before the release: afterwards another thread may own the lock and be changing
    // m_depth itself.
    --m_depth;
    LeaveCriticalSection(&m_criticalSection);
  } else if (m_mode == kNamedMutex) {
    --m_depth;
    ReleaseMutex(m_mutex);
  }
}

namespace {

void TraceLine(const char16_t* format, const std::string& sectionText, DWORD thread, const std::string& function) {
  // Leaves before the string conversions when logging is off. Relaxed order is enough because the
  // flag only gates output.
  if (!g_logOutputFlags.load(std::memory_order_relaxed)) return;
  CString section(sectionText.c_str());
  CString name(function.c_str());
  WriteLog(u"CriticalSection", format, section, CString(CTracedLockGuard::BuildTime()),
           static_cast<int>(GetTickCount()), static_cast<int>(thread), name);
}

}  // namespace

const char* CTracedLockGuard::BuildTime() { return __TIME__; }

bool CTracedLockGuard::Lock(CRITICAL_SECTION* section, INT32 line, const std::string& function,
                            const std::string& sectionText) {
  const DWORD thread = GetCurrentThreadId();
  // Written before the wait, so a blocked thread shows up as a "Trying to Lock" line with no
  // "Locked" line after it.
  TraceLine(u"Trying to Lock. ThreadSection=%s, Time=%s(%d), ThreadID=%d, Function=%s", sectionText, thread,
            function);
  EnterCriticalSection(section);
  TraceLine(u"Critical Section: Locked. ThreadSection=%s, Time=%s(%d), ThreadID=%d, Function=%s", sectionText,
            thread, function);
  return true;
}

bool CTracedLockGuard::Unlock(CRITICAL_SECTION* section, const std::string& function,
                              const std::string& sectionText) {
  const DWORD thread = GetCurrentThreadId();
  TraceLine(u"Critical Section: Trying to Unlock. ThreadSection=%s, Time=%s(%d), ThreadID=%d, Function=%s",
            sectionText, thread, function);
  LeaveCriticalSection(section);
  // The section is already free here, so another thread's "Locked" line can come before this one.
  TraceLine(u"Critical Section: Unlocked. ThreadSection=%s, Time=%s(%d), ThreadID=%d, Function=%s", sectionText,
            thread, function);
  return true;
}

}  // namespace OrbCommon
