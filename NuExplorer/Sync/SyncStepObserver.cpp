/*
 * Holds one process-wide observer; setting null turns the watching off.
 */
#include "NuExplorer/Sync/SyncStepObserver.h"

#include <atomic>

namespace {

std::atomic<SyncStepObserver> g_observer{nullptr};

}  // namespace

void SetSyncStepObserver(SyncStepObserver observer) { g_observer = observer; }

void ObserveSyncStep(const char* step) {
  // Loaded once, so the pointer tested is the pointer called.
  if (SyncStepObserver observer = g_observer.load()) observer(step);
}
