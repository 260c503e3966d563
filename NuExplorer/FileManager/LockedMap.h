// A lock-guarded sorted map whose text keys are lower-cased on the way in.
// It does not own its values.
#pragma once

#include <functional>
#include <map>
#include <type_traits>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"

template <class Key, class Value>
class CLockedMap {
 public:
  CLockedMap() = default;
  CLockedMap(const CLockedMap&) = delete;
  CLockedMap& operator=(const CLockedMap&) = delete;

  // The stored value, or a value-initialised one when absent.
  Value Lookup(Key key) {
    OrbCommon::CLockGuard guard(&m_lock);
    auto it = m_map.find(Normal(std::move(key)));
    return it == m_map.end() ? Value{} : it->second;
  }
  bool Lookup(Key key, Value& value) {
    OrbCommon::CLockGuard guard(&m_lock);
    auto it = m_map.find(Normal(std::move(key)));
    if (it == m_map.end()) return false;
    value = it->second;
    return true;
  }
  void SetAt(Key key, Value value) {
    OrbCommon::CLockGuard guard(&m_lock);
    m_map[Normal(std::move(key))] = std::move(value);
  }
  bool RemoveKey(Key key) {
    OrbCommon::CLockGuard guard(&m_lock);
    return m_map.erase(Normal(std::move(key))) > 0;
  }
  void RemoveAll() {
    OrbCommon::CLockGuard guard(&m_lock);
    m_map.clear();
  }
  std::size_t GetCount() {
    OrbCommon::CLockGuard guard(&m_lock);
    return m_map.size();
  }

  // For callers that walk or change the map under its lock.
  OrbCommon::CLockObject* Lock() { return &m_lock; }
  std::map<Key, Value>& Map() { return m_map; }

 private:
  static Key Normal(Key key) {
    if constexpr (std::is_same_v<Key, CString>) key.MakeLower();
    return key;
  }

  OrbCommon::CLockObject m_lock{CString()};
  std::map<Key, Value> m_map;
};
