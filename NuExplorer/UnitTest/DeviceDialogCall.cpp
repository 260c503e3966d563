/*
 * Keeps one process-wide DeviceDialogCall behind a mutex; setting replaces it, and getting returns
 * a copy made under the lock.
 */
#include "NuExplorer/UnitTest/DeviceDialogCall.h"

#include <mutex>

namespace UnitTest {

namespace {

std::mutex g_lock;
DeviceDialogCall g_call;

}  // namespace

void SetDeviceDialogCall(DeviceDialogCall call) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_call = std::move(call);
}

DeviceDialogCall GetDeviceDialogCall() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_call;
}

}  // namespace UnitTest
