// The thumbnail provider's log lines: every entry carries the tag
// "ThumbnailProvider".
#pragma once

#include "OrbLog/OrbLog.h"

inline OrbLogger& ThumbnailLog() {
  static OrbLogger logger(u"ThumbnailProvider");
  return logger;
}
