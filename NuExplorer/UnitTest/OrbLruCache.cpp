/*
 * Keeps the main map and the order list in step while values are put and taken. Both Puts call
 * Touch first, which hands a dropped node to Dispose; an eviction then sets m_wake, and
 * DisposerLoop swaps the disposal map out and destroys it. The destructor ends the loop through
 * the same flag.
 */
#include "NuExplorer/UnitTest/OrbLruCache.h"

#include <utility>

OrbLruCache::OrbLruCache() : m_disposer([this](std::stop_token stop) { DisposerLoop(stop); }) {}

OrbLruCache::~OrbLruCache() {
  m_disposer.request_stop();
  // Set after the stop request: should the loop's store(0) overwrite this 1, its next check still
  // sees the stop.
  m_wake.store(1);
  m_wake.notify_all();
  m_disposer.join();
  // The members go next: the disposal map, then the order and the main map.
}

void OrbLruCache::Put(int key, std::int32_t value) {
  Touch(key);
  m_main[key] = Entry{value, m_order.begin()};
}

void OrbLruCache::Put(int key, OrbThread::AsyncTask value) {
  Touch(key);
  Entry& entry = m_main[key];
  entry.value = std::move(value);
  entry.position = m_order.begin();
}

void OrbLruCache::Dispose(std::unordered_map<int, Entry>::node_type node) {
  std::lock_guard guard(m_lock);
  // Refused when the key already waits there; the node then goes out of
  // scope here, on the calling thread.
  m_disposal.insert(std::move(node));
}

// Leaves key in the order but not in the main map, so the caller must add the entry at once. After
// keys 1 to 32 are put in turn, 33 evicts 1.
void OrbLruCache::Touch(int key) {
  auto found = m_main.find(key);
  if (found != m_main.end()) {
    m_order.erase(found->second.position);
    Dispose(m_main.extract(found));
  } else if (m_order.size() >= m_capacity) {
    int oldest = m_order.back();
    Dispose(m_main.extract(oldest));
    m_order.pop_back();
    m_wake.store(1);
    m_wake.notify_one();
  }
  m_order.push_front(key);
}

std::optional<std::int32_t> OrbLruCache::Take(int key) {
  auto found = m_main.find(key);
  if (found == m_main.end()) return std::nullopt;
  auto value = std::move(found->second.value);
  m_order.erase(found->second.position);
  m_main.erase(found);
  if (auto* ready = std::get_if<std::int32_t>(&value)) return *ready;
  return std::get<OrbThread::AsyncTask>(value).Get();
}

void OrbLruCache::DisposerLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    m_wake.wait(0);
    m_wake.store(0);
    // Lives outside the locked block, so its entries are destroyed with the lock free.
    std::unordered_map<int, Entry> batch;
    {
      std::lock_guard guard(m_lock);
      batch.swap(m_disposal);
    }
  }
}
