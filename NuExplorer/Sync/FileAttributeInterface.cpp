/*
 * Compares two views of one item from coarse to fine and stops at the first difference.
 */
#include "NuExplorer/Sync/FileAttributeInterface.h"

bool IsSameFileAttribute(const FileAttributeInterface& a, const FileAttributeInterface& b) {
  if (!a.IsValid() || !b.IsValid()) return false;
  if (a.Exists() != b.Exists()) return false;
  if (a.IsDirectory() != b.IsDirectory()) return false;
  if (a.IsDirectory()) return true;
  if (a.GetFileSize() != b.GetFileSize()) return false;
  // Division truncates toward zero: a gap of 19999999 ticks gives 1 and agrees, 20000000 gives 2
  // and differs.
  const std::int64_t seconds =
      (OrbCommon::TicksOf(a.GetLastWriteTime()) - OrbCommon::TicksOf(b.GetLastWriteTime())) / 10000000;
  return seconds >= -1 && seconds <= 1;
}
