// The calling thread's most recent sync failure: its kind, code and the
// server's description. Each thread starts with (Unknown, 0, "").
#pragma once

#include <cstdint>
#include <string>

#include "NuExplorer/Sync/SyncResult.h"

struct LastSyncError {
  SyncFailType type = SyncFailType::Unknown;
  std::int64_t code = 0;
  std::u16string message;
};

// The calling thread's record.
LastSyncError& GetLastSyncError();
// Sets the type and the code of the calling thread's record; the message is
// set separately by the operations that have one.
void SetLastSyncError(SyncFailType type, std::int64_t code);
