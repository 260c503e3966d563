/*
 * Shares one main-window handle between threads through an atomic, without a lock.
 */
#include "NuCommon/MainWindow.h"

#include <atomic>

namespace NuUtility {
namespace {
std::atomic<HWND> g_mainWindow{nullptr};
}  // namespace

HWND GetMainWindow() { return g_mainWindow.load(); }
void SetMainWindow(HWND window) { g_mainWindow.store(window); }

}  // namespace NuUtility
