#include "NuExplorer/Dialogs/MainWindowQuitHooks.h"

namespace {
// Set once by the start-up on the UI thread, run by the quit on the same thread.
std::function<void()> g_restartPreparation;
}  // namespace

void SetRestartPreparation(std::function<void()> prepare) { g_restartPreparation = std::move(prepare); }

void RunRestartPreparation() {
  if (g_restartPreparation) g_restartPreparation();
}
