/*
 * Of the six overloads, two act: the one for an element logs and may publish, the one for a key
 * only logs. The others do nothing, so changes reported through them leave no trace here.
 */
#include "NuExplorer/Dialogs/SyncStatusObserver.h"

#include "NuExplorer/Sync/SyncPathRules.h"
#include "OrbLog/OrbLog.h"

using OrbDataStructure::ObserverAction;

void SyncStatusObserver::Update(ObserverAction, const std::vector<Element>&) {}

void SyncStatusObserver::Update(ObserverAction action, const Element& element) {
  const SyncStatusKey& key = element.first;
  OrbLogger(u"UI").Info("Sync Status: {} (Value[{}], Key[{},{}])", OrbDataStructure::ObserverActionToString(action),
                        ToString(element.second.state), key.first, key.second.native());
  // Comes after the log line, so a tilde name is still logged.
  if (IsNameStartingWithTilde(key.second)) return;
  // Calling an empty std::function would throw, so without a publisher the change is just logged.
  if (m_publisher) m_publisher(action, element);
}

void SyncStatusObserver::Update(ObserverAction) {}

void SyncStatusObserver::Update(ObserverAction, const Callable&) {}

void SyncStatusObserver::Update(ObserverAction, const std::vector<SyncStatusKey>&) {}

void SyncStatusObserver::Update(ObserverAction action, const SyncStatusKey& key) {
  OrbLogger(u"UI").Info("Sync Status: {} (Key[{},{}]) ", OrbDataStructure::ObserverActionToString(action), key.first,
                        key.second.native());
}
