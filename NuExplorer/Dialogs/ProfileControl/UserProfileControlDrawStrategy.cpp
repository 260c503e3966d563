/*
 * Turns a free and a total byte count into the one storage text that both drawing strategies show.
 */
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlDrawStrategy.h"

#include <algorithm>

#include "OrbCommon/IsoTime.h"

CString FormatStorageUsage(std::int64_t freeBytes, std::int64_t totalBytes) {
  const std::int64_t total = std::max<std::int64_t>(totalBytes, 0);
  // Free space above the total counts as 0 used.
  const std::int64_t used = std::clamp<std::int64_t>(total - freeBytes, 0, total);
  CString text;
  text.Format(_T("%s / %s"), OrbCommon::FormatFileSize(static_cast<std::uint64_t>(used), false).GetString(),
              OrbCommon::FormatFileSize(static_cast<std::uint64_t>(total), true).GetString());
  return text;
}
