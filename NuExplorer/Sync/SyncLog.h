// The logger of the sync code: every record carries the tag "Sync".
#pragma once

#include <source_location>

#include "OrbLog/OrbLog.h"

inline OrbLogger SyncLogger(const std::source_location& location = std::source_location::current()) {
  return OrbLogger(u"Sync", true, location);
}
