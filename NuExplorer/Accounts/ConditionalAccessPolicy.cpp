#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"

#include <atomic>
#include <mutex>

#include "OrbLog/OrbLog.h"

namespace {
std::atomic<bool> g_accessible{true};
std::mutex g_descriptionLock;
CString g_description;
}  // namespace

void CConditionalAccessPolicy::SetFailure(const CString& description, bool) {
  OrbLogger(u"Info").Warn("Network access failed due to conditional access policy");
  {
    std::lock_guard lock(g_descriptionLock);
    g_description = description;
  }
  g_accessible.exchange(false);
}

void CConditionalAccessPolicy::ClearFailure() {
  if (g_accessible.load()) return;
  {
    std::lock_guard lock(g_descriptionLock);
    g_description.Empty();
  }
  g_accessible.exchange(true);
}

bool CConditionalAccessPolicy::IsAccessible() { return g_accessible.load(); }

CString CConditionalAccessPolicy::GetFailureDescription() {
  std::lock_guard lock(g_descriptionLock);
  return g_description;
}
