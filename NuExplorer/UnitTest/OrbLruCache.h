// A least-recently-put cache of at most 32 int-keyed values, each a ready int
// or a pending pool computation. Evicted and replaced entries wait in a
// disposal map until the cache's disposer thread destroys them, away from
// the caller. Put and Take are for one thread at a time; the lock guards the
// disposal map only, which that thread shares with the disposer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <variant>

#include "NuExplorer/UnitTest/OrbThreadAsyncTask.h"

class OrbLruCache {
 public:
  struct Entry {
    std::variant<std::int32_t, OrbThread::AsyncTask> value;
    std::list<int>::iterator position;
  };

  // Starts the disposer thread; std::system_error when it cannot start.
  OrbLruCache();
  // Stops and joins the disposer, then destroys what is left here; pending
  // tasks are not waited for.
  ~OrbLruCache();
  OrbLruCache(const OrbLruCache&) = delete;
  OrbLruCache& operator=(const OrbLruCache&) = delete;

  void Put(int key, std::int32_t value);
  void Put(int key, OrbThread::AsyncTask value);
  // Makes room for key at the front of the order: a present key's entry and,
  // when the cache is full, the oldest one go to the disposal map.
  void Touch(int key);
  // Removes key and answers its value, waiting for a pending task; empty when
  // the key is absent. std::bad_variant_access for a valueless entry.
  std::optional<std::int32_t> Take(int key);

  const std::size_t m_capacity = 32;
  std::unordered_map<int, Entry> m_main;
  // Front: the most recently put key.
  std::list<int> m_order;
  std::recursive_mutex m_lock;
  std::unordered_map<int, Entry> m_disposal;
  std::atomic<std::int32_t> m_wake{0};

 private:
  void Dispose(std::unordered_map<int, Entry>::node_type node);
  void DisposerLoop(std::stop_token stop);

  std::jthread m_disposer;
};
