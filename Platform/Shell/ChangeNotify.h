// Shell change notices. No file manager here listens to them: each notice is
// kept in a process-wide record that callers (and tests) can read.
#pragma once

#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

#define SHCNE_UPDATEITEM 0x00002000L
#define SHCNE_DRIVEADD 0x00000100L
#define SHCNE_DRIVEREMOVED 0x00000080L
#define SHCNF_PATHW 0x0005

// Records the notice; item1 (and item2) are wide paths with SHCNF_PATHW.
void SHChangeNotify(LONG eventId, UINT flags, const void* item1, const void* item2);

namespace Platform {
struct ShellChangeNotice {
  LONG eventId;
  std::u16string path;
};
// The notices recorded so far, oldest first; the record keeps the last 4096.
std::vector<ShellChangeNotice> RecordedShellChanges();
void ClearRecordedShellChanges();
}  // namespace Platform
