/*
 * Publishes the bridge through an atomic pointer it does not own, and falls back to the keys as
 * texts. Each lookup loads the pointer once, so the null test and the call use the same bridge.
 */
#include "NuExplorer/Accounts/UIProgramBridge.h"

#include <atomic>

namespace {
std::atomic<UIProgramBridge*> g_bridge{nullptr};
}  // namespace

namespace UIProgram {

UIProgramBridge* Bridge() { return g_bridge.load(); }
void SetBridge(UIProgramBridge* bridge) { g_bridge.store(bridge); }

CString LocalString(const char* key) {
  if (UIProgramBridge* bridge = Bridge()) return bridge->GetLocalString(CStringA(key));
  return CString(CStringA(key));
}

std::vector<CString> LocalStrings(const std::vector<const char*>& keys) {
  std::vector<CStringA> asked(keys.begin(), keys.end());
  if (UIProgramBridge* bridge = Bridge()) return bridge->GetLocalStrings(asked);
  return std::vector<CString>(asked.begin(), asked.end());
}

}  // namespace UIProgram
