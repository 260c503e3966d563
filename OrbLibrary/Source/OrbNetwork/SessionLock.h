// A re-entrant lock that knows how deep its holder is inside it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace OrbNetwork::Detail {

class CReentrantLock {
 public:
  void Lock() {
    m_mutex.lock();
    ++m_depth;
  }
  void Unlock() {
    --m_depth;
    m_mutex.unlock();
  }
  // The holder's depth; only meaningful for the thread that holds the lock.
  int Depth() const { return m_depth; }

 private:
  std::recursive_mutex m_mutex;
  int m_depth = 0;
};

class CReentrantGuard {
 public:
  explicit CReentrantGuard(CReentrantLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~CReentrantGuard() { m_lock.Unlock(); }
  CReentrantGuard(const CReentrantGuard&) = delete;
  CReentrantGuard& operator=(const CReentrantGuard&) = delete;

 private:
  CReentrantLock& m_lock;
};

}  // namespace OrbNetwork::Detail
