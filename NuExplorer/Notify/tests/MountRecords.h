// The notification records the drive's handlers are fed in the tests, and
// what a folder node holds afterwards.
#pragma once

#include <vector>

#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/Notify/NotifyData.h"

// A record of another client's change.
inline NotifyData Record(const char* action, const char16_t* path, const char16_t* source = u"") {
  NotifyData r;
  r.action = action;
  r.clientKey = "other|someone-else";
  r.path = path;
  r.sourcePath = source;
  return r;
}

// Kinds of refresh records a folder node holds, in order.
inline std::vector<int> Refreshes(CNode* node) {
  std::vector<int> kinds;
  if (!node) return kinds;
  OrbCommon::CLockGuard guard(&node->m_ListLock);
  for (const RefreshInfo& info : node->m_RefreshInfos) kinds.push_back(info.type);
  return kinds;
}
