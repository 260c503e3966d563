// A map that is replaced whole: readers take the current snapshot and keep
// its records as long as they hold them; a refresh builds a new map and puts
// it in place only when it is complete. One refresh runs at a time; callers
// that come while it runs wait for its outcome instead of fetching again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "NuExplorer/ServerManager/ServerLastError.h"
#include "Platform/MFC/CString.h"

template <class Record>
class QuilletSnapshotMap {
 public:
  using Map = std::map<CString, std::shared_ptr<Record>>;  // keys lower-cased

  std::shared_ptr<const Map> Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_current;
  }
  // Whether a refresh has ever succeeded.
  bool HasSucceeded() const {
    std::lock_guard lock(m_mutex);
    return m_succeeded;
  }
  // Runs `fetch` into a new map; true when it succeeded and the new map is
  // in place. A caller that finds a refresh running takes its outcome and
  // last error. The wait ends with the running fetch, whose requests end
  // within the network engine's time limits.
  bool Refresh(const std::function<bool(Map&)>& fetch) {
    std::unique_lock lock(m_mutex);
    if (m_fetching) {
      const std::uint64_t generation = m_generation;
      m_done.wait(lock, [&] { return m_generation != generation; });
      SetServerLastError(m_lastError);
      return m_lastOk;
    }
    m_fetching = true;
    lock.unlock();
    Map fresh;
    const bool ok = fetch(fresh);
    const std::uint32_t error = GetServerLastError();
    lock.lock();
    if (ok) {
      m_current = std::make_shared<const Map>(std::move(fresh));
      m_succeeded = true;
    }
    m_lastOk = ok;
    m_lastError = error;
    m_fetching = false;
    ++m_generation;
    m_done.notify_all();
    return ok;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_done;
  std::shared_ptr<const Map> m_current = std::make_shared<const Map>();
  bool m_succeeded = false;
  bool m_fetching = false;
  bool m_lastOk = false;
  std::uint32_t m_lastError = 0;
  std::uint64_t m_generation = 0;
};
