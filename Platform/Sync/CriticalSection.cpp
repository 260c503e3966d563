/*
 * Builds the Win32 critical-section calls on a recursive pthread mutex that lives on the heap
 * behind the caller's impl pointer. Initializing must come first and deleting last, since entering
 * and leaving go straight through impl. A thread may enter repeatedly, and the section is free
 * again once it has left as often.
 */
#include "Platform/Sync/CriticalSection.h"

#include <pthread.h>

#include "Platform/Sync/Wait.h"

namespace {

struct Section {
  pthread_mutex_t mutex;
};

Section* Impl(LPCRITICAL_SECTION section) { return static_cast<Section*>(section->impl); }

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) { InitializeCriticalSectionAndSpinCount(section, 0); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  auto* impl = new Section;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&impl->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // Threads block at once: a spin would cost the processor the holder
  // needs, and paced callers gain nothing by it.
  (void)spinCount;
  section->impl = impl;
  return TRUE;
}

// Clearing impl makes a second delete a no-op.
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (Section* impl = Impl(section)) {
    pthread_mutex_destroy(&impl->mutex);
    delete impl;
    section->impl = nullptr;
  }
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  Section* impl = Impl(section);
  // A free section, or one this thread already holds, is taken here; BeforeBlocking runs only
  // ahead of a lock that may sleep.
  if (pthread_mutex_trylock(&impl->mutex) == 0) return;
  Platform::BeforeBlocking();
  pthread_mutex_lock(&impl->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(&Impl(section)->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&Impl(section)->mutex); }
