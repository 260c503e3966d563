// Call counts by name with the time of the last reset. Snapshots are taken
// under the lock; resets run later, one at a time, on a job queue of the
// holder's own, so a snapshot right after Reset may still show old counts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "OrbCommon/LockObject.h"
#include "Platform/Win32/Types.h"

namespace OrbDebug {

template <class Name>
class OrbStatistics {
 public:
  struct SnapshotData {
    std::map<Name, std::uint64_t> counts;
    SYSTEMTIME snapshotTime;
    SYSTEMTIME resetTime;
  };

  // The process's holder, made on first use.
  static OrbStatistics& GetInstance();

  // The reset time is now (UTC). Tests make holders of their own.
  OrbStatistics();
  ~OrbStatistics();
  OrbStatistics(const OrbStatistics&) = delete;
  OrbStatistics& operator=(const OrbStatistics&) = delete;

  // Queues a job that clears the counts and moves the reset time to its own
  // run; false, and nothing changes, once the queue no longer runs.
  bool Reset();
  SnapshotData Snapshot();
  // Waits until the queued resets have run.
  void WaitIdle();

 private:
  struct Queue;
  std::unique_ptr<Queue> m_queue;
  OrbCommon::CLockObject m_lock;
  std::map<Name, std::uint64_t> m_counts;
  SYSTEMTIME m_resetTime;
};

extern template class OrbStatistics<std::u16string>;

// The current UTC time as calendar fields with milliseconds.
SYSTEMTIME CurrentUtcSystemTime();

}  // namespace OrbDebug
