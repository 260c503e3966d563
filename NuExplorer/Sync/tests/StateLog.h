// The states each path of a sync status map went through, in order, for
// the tests that check an item's final state.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NuExplorer/Sync/SyncStatusPublisher.h"
#include "NuExplorer/Sync/SyncVocabularyText.h"
#include "SyncTestSupport.h"

// The states each path went through, in order.
class StateLog : public SyncStatusMapObserver {
 public:
  using SyncStatusMapObserver::Update;
  void Update(OrbDataStructure::ObserverAction action,
              const std::pair<const SyncStatusKey, SyncStatusInformation>& e) override {
    if (action == OrbDataStructure::ObserverAction::Removed) return;
    std::lock_guard lock(m_mutex);
    m_states[U8(e.first.second.native())].push_back(U8(ToString(e.second.state)));
    m_changed.notify_all();
  }
  void Update(OrbDataStructure::ObserverAction,
              const std::vector<std::pair<const SyncStatusKey, SyncStatusInformation>>&) override {}
  void Update(OrbDataStructure::ObserverAction) override {}
  void Update(OrbDataStructure::ObserverAction, const Callable&) override {}
  void Update(OrbDataStructure::ObserverAction, const std::vector<SyncStatusKey>&) override {}
  void Update(OrbDataStructure::ObserverAction, const SyncStatusKey&) override {}

  std::vector<std::string> Of(const OrbFileSystem::WinPath& path) {
    std::lock_guard lock(m_mutex);
    return m_states[U8(path.native())];
  }
  // Until the path has gone through one of the states; false at the time-out.
  bool WaitFor(const OrbFileSystem::WinPath& path, std::initializer_list<std::string> anyOf,
               std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
      const auto& states = m_states[U8(path.native())];
      return std::find_first_of(states.begin(), states.end(), anyOf.begin(), anyOf.end()) != states.end();
    });
  }
  bool WaitFor(const OrbFileSystem::WinPath& path, const std::string& state, std::chrono::milliseconds timeout) {
    return WaitFor(path, {state}, timeout);
  }
  std::string Last(const OrbFileSystem::WinPath& path) {
    const auto states = Of(path);
    return states.empty() ? "" : states.back();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, std::vector<std::string>> m_states;
};
