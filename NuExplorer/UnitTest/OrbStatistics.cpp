/*
 * Holds counts and a reset time that change together under one lock. Reset only queues its job,
 * while Snapshot copies the state on the calling thread; WaitIdle between the two makes the
 * snapshot show the reset.
 */
#include "NuExplorer/UnitTest/OrbStatistics.h"

#include <chrono>

#include "OrbAsync/OrbAsyncJobQueue.h"
#include "Platform/Win32/FileTime.h"

namespace OrbDebug {

SYSTEMTIME CurrentUtcSystemTime() {
  using namespace std::chrono;
  // Split into whole seconds and the nanoseconds left over: 1500000000 becomes 1 and 500000000.
  const auto now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const FILETIME fileTime = Platform::FileTimeFromUnix(now / 1000000000, static_cast<std::uint32_t>(now % 1000000000));
  SYSTEMTIME result{};
  FileTimeToSystemTime(&fileTime, &result);
  return result;
}

template <class Name>
struct OrbStatistics<Name>::Queue {
  OrbAsync::OrbAsyncJobQueue<> jobs{u"JobQueueForStatistics"};
};

template <class Name>
OrbStatistics<Name>& OrbStatistics<Name>::GetInstance() {
  static OrbStatistics instance;
  return instance;
}

template <class Name>
OrbStatistics<Name>::OrbStatistics()
    : m_queue(std::make_unique<Queue>()), m_lock(CString()), m_resetTime(CurrentUtcSystemTime()) {}

// The queue goes first (its destructor runs what is still queued), while the
// counts and the lock are still there.
template <class Name>
OrbStatistics<Name>::~OrbStatistics() {
  m_queue.reset();
}

template <class Name>
bool OrbStatistics<Name>::Reset() {
  // The job may hold this because the destructor drains the queue before the other members go.
  return m_queue->jobs.Add([this] {
    OrbCommon::CLockGuard guard(&m_lock);
    m_counts.clear();
    m_resetTime = CurrentUtcSystemTime();
  });
}

template <class Name>
typename OrbStatistics<Name>::SnapshotData OrbStatistics<Name>::Snapshot() {
  // Held across both copies, so the counts and the reset time come from the same side of a reset.
  OrbCommon::CLockGuard guard(&m_lock);
  return SnapshotData{m_counts, CurrentUtcSystemTime(), m_resetTime};
}

template <class Name>
void OrbStatistics<Name>::WaitIdle() {
  m_queue->jobs.WaitIdle();
}

// The member bodies are visible only here, so another Name type needs its own instantiation line.
template class OrbStatistics<std::u16string>;

}  // namespace OrbDebug
