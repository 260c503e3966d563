// An ordered map that tells its observers of every insertion, change and
// removal at once, on the thread that made it. The map has no lock of its
// own: its owner guards it and the observers run under the owner's lock.
#pragma once

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "OrbCommon/ObserverAction.h"

namespace OrbDataStructure {

namespace Internal {

// T is the element the subject holds. Observers are held by shared_ptr
// and never deleted through this base.
template <class T>
class ObserverBase {
 public:
  using Callable = std::function<void()>;

  virtual void Update(ObserverAction action, const std::vector<T>& elements) = 0;
  virtual void Update(ObserverAction action, const T& element) = 0;
  virtual void Update(ObserverAction action) = 0;
  virtual void Update(ObserverAction action, const Callable& callable) = 0;

 protected:
  ~ObserverBase() = default;
};

}  // namespace Internal

template <class K, class V>
class ObserverForMap : public Internal::ObserverBase<std::pair<const K, V>> {
 public:
  using Internal::ObserverBase<std::pair<const K, V>>::Update;
  virtual void Update(ObserverAction action, const std::vector<K>& keys) = 0;
  virtual void Update(ObserverAction action, const K& key) = 0;

 protected:
  ~ObserverForMap() = default;
};

namespace Internal {

// Observers in the order they were attached; each is told with a copy of
// the argument of its own.
template <class Observer, class T>
class SubjectBase {
 public:
  using Callable = std::function<void()>;

  virtual ~SubjectBase() = default;

  virtual void Attach(std::shared_ptr<Observer> observer) { m_observers.push_back(std::move(observer)); }
  // Every entry of the same observer object.
  virtual void Detach(std::shared_ptr<Observer> observer) {
    m_observers.remove_if([&](const std::shared_ptr<Observer>& o) { return o.get() == observer.get(); });
  }
  virtual void DetachAll() { m_observers.clear(); }

  virtual void Notify(ObserverAction action) {
    for (const auto& o : Snapshot()) o->Update(action);
  }
  virtual void Notify(ObserverAction action, std::vector<T> elements) {
    for (const auto& o : Snapshot()) o->Update(action, std::vector<T>(elements));
  }
  virtual void Notify(ObserverAction action, const T& element) {
    for (const auto& o : Snapshot()) o->Update(action, T(element));
  }
  virtual void Notify(ObserverAction action, const Callable& callable) {
    for (const auto& o : Snapshot()) o->Update(action, Callable(callable));
  }

  std::size_t ObserverCount() const { return m_observers.size(); }

 protected:
  // An observer may attach or detach while it is told.
  std::vector<std::shared_ptr<Observer>> Snapshot() const {
    return std::vector<std::shared_ptr<Observer>>(m_observers.begin(), m_observers.end());
  }

  std::list<std::shared_ptr<Observer>> m_observers;
};

template <class K, class V>
class SubjectForMap : public SubjectBase<ObserverForMap<K, V>, std::pair<const K, V>> {};

}  // namespace Internal

template <class K, class V, class Compare = std::less<K>,
          class Allocator = std::allocator<std::pair<const K, V>>>
class ObservableMap : public Internal::SubjectForMap<K, V> {
 public:
  using Map = std::map<K, V, Compare, Allocator>;
  using Internal::SubjectForMap<K, V>::Notify;

  virtual void Notify(ObserverAction action, std::vector<K> keys) {
    for (const auto& o : this->Snapshot()) o->Update(action, std::vector<K>(keys));
  }
  virtual void Notify(ObserverAction action, const K& key) {
    for (const auto& o : this->Snapshot()) o->Update(action, K(key));
  }

  // Inserts, or overwrites every field of the present value; Added or
  // Modified with the element.
  std::pair<typename Map::iterator, bool> InsertOrAssign(const K& key, V value) {
    auto result = m_map.insert_or_assign(key, std::move(value));
    Notify(result.second ? ObserverAction::Added : ObserverAction::Modified, *result.first);
    return result;
  }
  // Removed with the key when one element went.
  std::size_t Erase(const K& key) {
    const std::size_t count = m_map.erase(key);
    if (count == 1) Notify(ObserverAction::Removed, key);
    return count;
  }

  typename Map::iterator Find(const K& key) { return m_map.find(key); }
  typename Map::iterator End() { return m_map.end(); }
  std::size_t Size() const { return m_map.size(); }

 private:
  Map m_map;
};

}  // namespace OrbDataStructure
