// The main window's observer of the sync engine's item states: each change
// of one item is logged and, unless the item's name begins with "~" (an
// editor's lock or temporary file), handed to the publisher (the tray list
// and the user-interface program). Called on the engine's threads, inside
// the engine's status lock.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "NuExplorer/Sync/SyncStatusPublisher.h"

class SyncStatusObserver final : public SyncStatusMapObserver {
 public:
  using Element = std::pair<const SyncStatusKey, SyncStatusInformation>;
  using Publisher = std::function<void(OrbDataStructure::ObserverAction, const Element&)>;

  explicit SyncStatusObserver(Publisher publisher) : m_publisher(std::move(publisher)) {}

  void Update(OrbDataStructure::ObserverAction action, const std::vector<Element>& elements) override;
  void Update(OrbDataStructure::ObserverAction action, const Element& element) override;
  void Update(OrbDataStructure::ObserverAction action) override;
  void Update(OrbDataStructure::ObserverAction action, const Callable& callable) override;
  void Update(OrbDataStructure::ObserverAction action, const std::vector<SyncStatusKey>& keys) override;
  void Update(OrbDataStructure::ObserverAction action, const SyncStatusKey& key) override;

 private:
  Publisher m_publisher;
};
