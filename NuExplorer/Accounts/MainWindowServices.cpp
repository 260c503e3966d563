/*
 * Holds the process-wide services pointer and two program flags as atomics, so any thread may read
 * them without a lock. The pointer is not owned: SetServices neither deletes the old object nor
 * keeps the new one alive.
 */
#include "NuExplorer/Accounts/MainWindowServices.h"

#include <atomic>

namespace {
std::atomic<MainWindowServices*> g_services{nullptr};
std::atomic<bool> g_forcedUpdate{false};
std::atomic<bool> g_exiting{false};
}  // namespace

namespace MainWindow {

MainWindowServices* Services() { return g_services.load(); }
void SetServices(MainWindowServices* services) { g_services.store(services); }
bool IsForcedUpdateInProgress() { return g_forcedUpdate.load(); }
void SetForcedUpdateInProgress(bool on) { g_forcedUpdate.store(on); }
bool IsExiting() { return g_exiting.load(); }
void SetExiting(bool on) { g_exiting.store(on); }

}  // namespace MainWindow
